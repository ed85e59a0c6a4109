// sway's IPC (the i3 protocol): a message is "i3-ipc", its payload's length
// and its type (32-bit, the machine's byte order), then the payload. One
// GET_TREE on a connection of its own, every wait bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wayland/WaylandWindows.hpp"

namespace vorn::wayland {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetTree = 4;
// A tree of many windows is a few hundred kilobytes; more is no tree.
constexpr uint32_t kMaxReply = 64u << 20;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool readAll(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // closed, or broken
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<SwayWindow>> readSwayWindows(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  if (!path || !*path || std::strlen(path) >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof(error);
    if (!waitFor(socket.get(), POLLOUT, deadline) ||
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return std::nullopt;
  }
  char header[sizeof(kMagic) + 8];
  std::memcpy(header, kMagic, sizeof(kMagic));
  const uint32_t length = 0, type = kGetTree;
  std::memcpy(header + sizeof(kMagic), &length, 4);
  std::memcpy(header + sizeof(kMagic) + 4, &type, 4);
  if (!sendAll(socket.get(), header, sizeof(header), deadline)) return std::nullopt;
  char reply[sizeof(header)];
  if (!readAll(socket.get(), reply, sizeof(reply), deadline) || std::memcmp(reply, kMagic, sizeof(kMagic)) != 0)
    return std::nullopt;
  uint32_t size = 0, replyType = 0;
  std::memcpy(&size, reply + sizeof(kMagic), 4);
  std::memcpy(&replyType, reply + sizeof(kMagic) + 4, 4);
  if (replyType != kGetTree || size > kMaxReply) return std::nullopt;
  std::string payload(size, '\0');
  if (!readAll(socket.get(), payload.data(), size, deadline)) return std::nullopt;
  return parseSwayTree(payload);
}

}  // namespace vorn::wayland
