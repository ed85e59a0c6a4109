/*
 * Opens the socket to an X server and performs the connection setup, never waiting past the
 * caller's deadline. connectToServer first refuses a display that recently stayed silent. Once per
 * process it runs its own setup handshake on a separate socket, so that a refusal is reported with
 * the server's reason. It then opens a second socket and hands a duplicate of it to libxcb, whose
 * handshake runs on a worker thread that the deadline can cut off. A display that times out is
 * remembered in process-wide state guarded by muteLock, so later attempts fail at once.
 */
#include "x11/XSetup.hpp"

#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "ScreenCaptureService.hpp"
#include "ThreadName.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn::x11 {
namespace {

// A server that left a connection setup unanswered is not asked again for a
// while: every later attempt would only wait out its own limit, and a command
// such as `sources` makes several in a row.
constexpr auto kMuteServerMemory = std::chrono::seconds(30);
// Guards muteDisplay and muteUntil, the one display remembered as silent and when that memory
// ends; only one display is remembered at a time.
std::mutex muteLock;
std::string muteDisplay;
Clock::time_point muteUntil;

// Whether the server accepted our credentials, learnt once per process by a
// handshake of our own (libxcb would write the server's refusal reason to
// standard error itself).
std::atomic<bool> handshakeProbed{false};

// Host families of the X protocol, as the authority file stores them.
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;

// Owns a file descriptor and closes it on destruction; moving it leaves the source holding -1.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

using enum CaptureErrorCode;
[[noreturn]] void fail(CaptureErrorCode code, const std::string& text) { throw captureError(code, text); }

/// Connects without blocking past the deadline; -1 with errno on failure.
int connectWithin(int domain, const sockaddr* addr, socklen_t len, Clock::time_point deadline) {
  // A non-blocking socket lets connect() return at once, so poll() below can bound the wait.
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, len) == 0) return fd;
  if (errno != EINPROGRESS && errno != EAGAIN) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&p, 1, msUntil(deadline));
  while (n < 0 && errno == EINTR);
  int err = 0;
  socklen_t errLen = sizeof err;
  // A poll that ends without the socket becoming writable is reported as ETIMEDOUT; otherwise
  // SO_ERROR gives the outcome of the pending connect.
  if (n <= 0) err = ETIMEDOUT;
  else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) < 0) err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

struct Socket {
  UniqueFd fd;
  uint16_t authFamily = FamilyLocal;
  std::string authAddress;
};

std::string hostName() {
  char buf[256] = {};
  // The buffer is zeroed and one byte is kept back, so a truncated name still ends with NUL.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

Socket openSocket(const DisplayTarget& t, const std::string& displayName, Clock::time_point deadline) {
  Socket s;
  int lastErr = ECONNREFUSED;
  if (t.host.empty()) {
    // The abstract name first (what libxcb tries first on Linux), then the file.
    std::string path = "/tmp/.X11-unix/X" + std::to_string(t.display);
    for (bool abstract : {true, false}) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // An abstract name starts with a NUL byte, which the zeroed sun_path already holds. Its
      // length counts no trailing NUL, while the filesystem path's length includes one.
      size_t offset = abstract ? 1 : 0;
      std::memcpy(addr.sun_path + offset, path.data(), path.size());
      auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
      int fd = connectWithin(AF_UNIX, reinterpret_cast<sockaddr*>(&addr), len, deadline);
      if (fd >= 0) {
        s.fd = UniqueFd(fd);
        s.authFamily = FamilyLocal;
        s.authAddress = hostName();
        return s;
      }
      lastErr = errno;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // TCP displays listen on 6000 plus the display number, so display 2 is port 6002.
    std::string port = std::to_string(6000 + t.display);
    if (int rc = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &found); rc != 0)
      fail(failedToStart, "Cannot find the X server host " + t.host + " (" + gai_strerror(rc) + ").");
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    // Tries each resolved address in turn and keeps the first that connects; errno from the last
    // failure feeds the error message below.
    for (addrinfo* a = found; a; a = a->ai_next) {
      int fd = connectWithin(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
      if (fd < 0) {
        lastErr = errno;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      s.fd = UniqueFd(fd);
      // Credentials for a connection to this machine are stored under its name.
      if (a->ai_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) {
          s.authAddress = hostName();
        } else {
          s.authFamily = kFamilyInternet;
          s.authAddress.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
        }
      } else if (a->ai_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
          s.authAddress = hostName();
        } else if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
          s.authFamily = kFamilyInternet;
          // For an IPv4-mapped IPv6 address, the IPv4 address is the last 4 of the 16 bytes.
          s.authAddress.assign(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 4);
        } else {
          s.authFamily = kFamilyInternet6;
          s.authAddress.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
        }
      }
      return s;
    }
  }
  if (lastErr == ETIMEDOUT)
    fail(failedToStart, "The X server at " + displayName + " did not accept the connection in time.");
  fail(failedToStart,
       "Cannot connect to the X server at " + displayName + " (" + std::strerror(lastErr) + ").");
}

/// MIT-MAGIC-COOKIE-1 credentials from the user's authority file, if any.
struct Credentials {
  std::string name, data;
};

// Looks only for MIT-MAGIC-COOKIE-1 entries. When none matches, both strings stay empty and the
// connection is attempted without credentials.
Credentials credentialsFor(const Socket& s, int display) {
  std::string number = std::to_string(display);
  char kind[] = "MIT-MAGIC-COOKIE-1";
  char* types[] = {kind};
  int typeLengths[] = {static_cast<int>(sizeof kind - 1)};
  Xauth* auth = XauGetBestAuthByAddr(s.authFamily, static_cast<unsigned short>(s.authAddress.size()),
                                     s.authAddress.data(), static_cast<unsigned short>(number.size()), number.data(),
                                     1, types, typeLengths);
  Credentials c;
  if (auth) {
    c.name.assign(auth->name, auth->name_length);
    c.data.assign(auth->data, auth->data_length);
    XauDisposeAuth(auth);
  }
  return c;
}

bool writeWithin(int fd, const std::string& data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a peer that has gone away give an error instead of SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A partial or would-block send waits for writability within the deadline, and a timeout or
    // poll error gives false.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, msUntil(deadline)) <= 0) return false;
  }
  return true;
}

enum class ReadResult { ok, closed, timedOut };

ReadResult readWithin(int fd, char* out, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return ReadResult::closed;
    if (errno != EAGAIN && errno != EINTR) return ReadResult::closed;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, msUntil(deadline));
    // A poll timeout is told apart from a closed or failing socket, so that only silence marks the
    // server as mute.
    if (r == 0) return ReadResult::timedOut;
    if (r < 0 && errno != EINTR) return ReadResult::closed;
  }
  return ReadResult::ok;
}

// Pads to a multiple of 4 bytes: 18 bytes gain 2 and become 20, and 16 bytes gain none.
std::string pad4(std::string s) {
  s.append((4 - s.size() % 4) % 4, '\0');
  return s;
}

// Records the display as silent before throwing, so connectToServer rejects it at once for
// kMuteServerMemory. The limit is printed in seconds, so 1500 ms shows as 1.5 s.
[[noreturn]] void failMute(const std::string& displayName, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(muteLock);
    muteDisplay = displayName;
    muteUntil = Clock::now() + kMuteServerMemory;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
  fail(failedToStart, "The X server at " + displayName + " did not answer within " + seconds + " s.");
}

/// Our own connection setup on `fd`: tells a refusal (no authorisation) from
/// acceptance without libxcb printing the server's reason.
void probeHandshake(int fd, const Credentials& cred, const std::string& displayName, Clock::time_point deadline,
                    std::chrono::milliseconds limit) {
  std::string req;
  // The setup request is the byte order, one unused byte, protocol version 11.0, the lengths of
  // the authorisation name and data, two unused bytes, then the padded name and data.
  req.push_back('l');  // little-endian
  req.push_back('\0');
  auto put16 = [&](uint16_t v) {
    req.push_back(static_cast<char>(v & 0xff));
    req.push_back(static_cast<char>(v >> 8));
  };
  put16(11);
  put16(0);
  put16(static_cast<uint16_t>(cred.name.size()));
  put16(static_cast<uint16_t>(cred.data.size()));
  put16(0);
  req += pad4(cred.name) + pad4(cred.data);
  if (!writeWithin(fd, req, deadline))
    fail(failedToStart, "The X server at " + displayName + " closed the connection.");
  unsigned char head[8];
  // Each failing case throws, so nothing falls through to the next case.
  switch (readWithin(fd, reinterpret_cast<char*>(head), sizeof head, deadline)) {
    case ReadResult::timedOut: failMute(displayName, limit);
    case ReadResult::closed: fail(failedToStart, "The X server at " + displayName + " closed the connection.");
    case ReadResult::ok: break;
  }
  // A first byte of 1 means the server accepted. For any other reply, bytes 6 and 7 give the
  // length of the rest in 4-byte units.
  if (head[0] == 1) return;
  size_t extra = static_cast<size_t>(head[6] | head[7] << 8) * 4;
  std::string reason(extra, '\0');
  if (readWithin(fd, reason.data(), extra, deadline) != ReadResult::ok) reason.clear();
  // On a plain failure (first byte 0), byte 1 holds the exact length of the reason, so the padding
  // is cut off. Other replies keep the whole extra data, trimmed of trailing NULs, newlines and
  // spaces.
  if (head[0] == 0) reason.resize(std::min<size_t>(head[1], reason.size()));
  while (!reason.empty() && (reason.back() == '\0' || reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  fail(userDeclined, "The X server at " + displayName + " refused the connection" +
                                 (reason.empty() ? std::string(".") : ": " + reason + "."));
}

/// libxcb's own handshake on a duplicate of `fd`, given up at the deadline by
/// shutting the socket down under it.
xcb_connection_t* connectXcb(const Socket& s, Credentials& cred, Clock::time_point deadline) {
  // xcb_connect_to_fd takes ownership of the descriptor it gets, while the Socket still closes its
  // own, so libxcb gets a duplicate.
  int xcbFd = ::fcntl(s.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (xcbFd < 0) fail(failedToStart, std::string("Cannot connect to the X server (") + strerror(errno) + ").");
  xcb_auth_info_t info{};
  info.namelen = static_cast<int>(cred.name.size());
  info.name = cred.name.data();
  info.datalen = static_cast<int>(cred.data.size());
  info.data = cred.data.data();

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  xcb_connection_t* result = nullptr;
  // The worker captures these locals by reference, so it must be joined before the function
  // returns, even after a timeout.
  std::thread worker([&] {
    nameThisThread("vorn.xconnect");
    xcb_connection_t* c = xcb_connect_to_fd(xcbFd, info.namelen ? &info : nullptr);  // takes xcbFd
    std::lock_guard lock(m);
    result = c;
    done = true;
    cv.notify_all();
  });
  bool inTime;
  {
    std::unique_lock lock(m);
    inTime = cv.wait_until(lock, deadline, [&] { return done; });
  }
  // The duplicate shares the socket, so shutting the original down ends libxcb's blocked read in
  // the worker and lets the join finish.
  if (!inTime) ::shutdown(s.fd.get(), SHUT_RDWR);  // the handshake's read ends at once
  worker.join();
  if (!inTime) {
    // When the handshake finished just after the deadline, its connection is closed and the
    // attempt still counts as a timeout.
    if (result) xcb_disconnect(result);
    return nullptr;
  }
  return result;
}

}  // namespace

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped so a past deadline gives 0 and a distant one still fits in an int for poll().
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

DisplayTarget parseDisplay(const std::string& name) {
  char* host = nullptr;
  DisplayTarget t;
  // For example, ":1.0" gives display 1 and screen 0 with no host.
  if (name.empty() || !xcb_parse_display(name.c_str(), &host, &t.display, &t.screen))
    fail(failedToStart, name.empty() ? "No X display is set (DISPLAY is empty)."
                                             : "The X display name \"" + name + "\" is not valid.");
  t.host = host ? host : "";
  std::free(host);
  // The host "unix" asks for the local socket, like an empty host.
  if (t.host == "unix") t.host.clear();
  return t;
}

xcb_connection_t* connectToServer(const DisplayTarget& target, const std::string& displayName,
                                  Clock::time_point deadline, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(muteLock);
    // A display remembered as silent fails at once instead of waiting out another full limit.
    if (muteDisplay == displayName && Clock::now() < muteUntil)
      fail(failedToStart, "The X server at " + displayName + " did not answer.");
  }
  // The probe uses its own socket and credentials; after it is accepted once, later connections in
  // the process skip it.
  if (!handshakeProbed.load()) {
    Socket probe = openSocket(target, displayName, deadline);
    Credentials cred = credentialsFor(probe, target.display);
    probeHandshake(probe.fd.get(), cred, displayName, deadline, limit);
    handshakeProbed = true;
  }
  // A fresh socket is needed because the probe's setup has already used the first one.
  Socket s = openSocket(target, displayName, deadline);
  Credentials cred = credentialsFor(s, target.display);
  xcb_connection_t* c = connectXcb(s, cred, deadline);
  if (!c) failMute(displayName, limit);
  if (int err = xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    // These errors point at the display name, such as a screen the server lacks, rather than at
    // the server.
    if (err == XCB_CONN_CLOSED_PARSE_ERR || err == XCB_CONN_CLOSED_INVALID_SCREEN)
      fail(failedToStart, "The X display name \"" + displayName + "\" is not valid.");
    // Our own handshake was accepted, so this is not a refusal for want of
    // credentials: the server went away or reset meanwhile.
    fail(failedToStart, "The X server at " + displayName + " closed the connection.");
  }
  return c;
}

}  // namespace vorn::x11
