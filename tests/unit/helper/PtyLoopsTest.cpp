#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/pty/Pty.hpp"

namespace vorn {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Size {
  unsigned short cols, rows;
  bool operator==(const Size&) const = default;
};

// Each message of a SOCK_SEQPACKET socket is exactly one read, so the loop
// sees the pieces of a line the way a host's separate writes may arrive.
Size sizeAfter(const std::vector<std::string>& reads) {
  Fd master, slave;
  winsize start{};
  start.ws_col = 10;
  start.ws_row = 5;
  EXPECT_EQ(::openpty(&master.fd, &slave.fd, nullptr, nullptr, &start), 0);
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  Fd source{pair[0]}, host{pair[1]};
  for (const auto& piece : reads) EXPECT_EQ(::send(host.fd, piece.data(), piece.size(), 0), ssize_t(piece.size()));
  ::shutdown(host.fd, SHUT_WR);
  resizeLoop(master.fd, source.fd);  // returns at the end of input
  winsize now{};
  EXPECT_EQ(::ioctl(master.fd, TIOCGWINSZ, &now), 0);
  return {now.ws_col, now.ws_row};
}

TEST(ResizeLoop, AppliesEachWholeLineThatParses) {
  struct Case {
    std::vector<std::string> reads;
    Size size;
  };
  const std::string overlong(5000, '9');
  const Case cases[] = {
      {{"120 40\n"}, {120, 40}},
      {{"12", "0 40\n"}, {120, 40}},  // one line over two reads
      {{"12", "0 40"}, {10, 5}},      // no line feed yet: nothing
      {{"100 30\n90 33\n"}, {90, 33}},
      {{" 90  33 \n"}, {90, 33}},
      {{"abc\n", "80 24\r\n", "0 24\n", "1001 24\n", "80\n", "\n", "\xff\xfe 7\n"}, {10, 5}},
      {{"abc\n70 20\nxyz\n"}, {70, 20}},
      {{overlong, overlong, " 24\n"}, {10, 5}},  // an endless line is dropped whole
      {{overlong, "\n60 20\n"}, {60, 20}},       // and the next line counts again
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& r : c.reads) shown += "[" + r.substr(0, 12) + "]";
    EXPECT_EQ(sizeAfter(c.reads), c.size) << shown;
  }
}

TEST(ResizeLoop, ReturnsAtOnceWithoutItsDescriptor) {
  Fd master, slave;
  ASSERT_EQ(::openpty(&master.fd, &slave.fd, nullptr, nullptr, nullptr), 0);
  resizeLoop(master.fd, -1);
  int closed = ::dup(master.fd);
  ::close(closed);
  resizeLoop(master.fd, closed);
}

TEST(CopyLoop, CopiesEveryByteAndReportsItsEnd) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7 % 256));
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  ASSERT_EQ(::write(fileno(in), data.data(), data.size()), ssize_t(data.size()));
  ::lseek(fileno(in), 0, SEEK_SET);

  CopyWatch watch;
  copyLoop(fileno(in), fileno(out), &watch);
  EXPECT_TRUE(watch.waitEnded(std::chrono::milliseconds(0)));
  EXPECT_EQ(watch.reads(), (data.size() + kPtyCopyBufferBytes - 1) / kPtyCopyBufferBytes);
  EXPECT_FALSE(watch.isWriting());

  std::string copied(data.size() + 1, '\0');
  EXPECT_EQ(::pread(fileno(out), copied.data(), copied.size(), 0), ssize_t(data.size()));
  copied.resize(data.size());
  EXPECT_EQ(copied, data);
  std::fclose(in);
  std::fclose(out);
}

TEST(CopyLoop, AFailedWriteEndsTheLoop) {
  Fd source{::open("/dev/zero", O_RDONLY)};
  Fd readOnly{::open("/dev/null", O_RDONLY)};  // every write fails with EBADF
  CopyWatch watch;
  copyLoop(source.fd, readOnly.fd, &watch);
  EXPECT_EQ(watch.reads(), 1u);
  EXPECT_TRUE(watch.waitEnded(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace vorn
