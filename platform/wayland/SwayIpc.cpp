/*
 * Speaks sway's i3-style IPC over the Unix socket named by $SWAYSOCK. connect opens a non-blocking
 * socket and waits for the connection; send writes the 14-byte header and then the payload;
 * receive reads one header, checks its magic and size, and then reads the payload. Every wait goes
 * through waitFor against the caller's deadline. readSwayWindows chains these steps for one
 * GET_TREE reply under a single deadline.
 */
#include "wayland/SwayIpc.hpp"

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

using Clock = SwayIpc::Clock;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Six magic bytes plus a 32-bit length and a 32-bit type make 14 bytes.
constexpr size_t kHeaderSize = sizeof(kMagic) + 8;
// A tree of many windows is a few hundred kilobytes; more is no tree.
constexpr uint32_t kMaxPayload = 64u << 20;

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is truncated to milliseconds, so less than one millisecond left counts as the
    // deadline having passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // A hang-up or error also returns true, so the next send or recv reports it.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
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

bool inSwaySession() {
  const char* path = std::getenv("SWAYSOCK");
  return path && *path;
}

std::unique_ptr<SwayIpc> SwayIpc::connect(Clock::time_point deadline) {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  // A path that does not fit in sun_path with its terminator is refused rather than cut short.
  if (!path || !*path || std::strlen(path) >= sizeof(address.sun_path)) return nullptr;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The socket is owned before connecting, so every early return closes it.
  std::unique_ptr<SwayIpc> ipc(new SwayIpc(fd));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A non-blocking connect may still be in progress; writability and then SO_ERROR tell whether
    // it succeeded.
    if (errno != EINPROGRESS && errno != EAGAIN) return nullptr;
    int error = 0;
    socklen_t length = sizeof(error);
    if (!waitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return nullptr;
  }
  return ipc;
}

SwayIpc::~SwayIpc() {
  if (fd_ >= 0) ::close(fd_);
}

bool SwayIpc::send(uint32_t type, std::string_view payload, Clock::time_point deadline) {
  if (payload.size() > kMaxPayload) return false;
  char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof(kMagic));
  const auto length = static_cast<uint32_t>(payload.size());
  std::memcpy(header + sizeof(kMagic), &length, 4);
  std::memcpy(header + sizeof(kMagic) + 4, &type, 4);
  return sendAll(fd_, header, sizeof(header), deadline) && sendAll(fd_, payload.data(), payload.size(), deadline);
}

std::optional<SwayMessage> SwayIpc::receive(Clock::time_point deadline) {
  char header[kHeaderSize];
  if (!readAll(fd_, header, sizeof(header), deadline) || std::memcmp(header, kMagic, sizeof(kMagic)) != 0)
    return std::nullopt;
  uint32_t size = 0;
  SwayMessage message;
  std::memcpy(&size, header + sizeof(kMagic), 4);
  std::memcpy(&message.type, header + sizeof(kMagic) + 4, 4);
  // The size is checked before allocating, so a bogus header cannot ask for more than 64 MiB.
  if (size > kMaxPayload) return std::nullopt;
  message.payload.assign(size, '\0');
  if (!readAll(fd_, message.payload.data(), size, deadline)) return std::nullopt;
  return message;
}

std::optional<std::vector<SwayWindow>> readSwayWindows(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto ipc = SwayIpc::connect(deadline);
  if (!ipc || !ipc->send(kSwayGetTree, {}, deadline)) return std::nullopt;
  const auto reply = ipc->receive(deadline);
  // A reply of any other type, such as an event, is taken as failure.
  if (!reply || reply->type != kSwayGetTree) return std::nullopt;
  return parseSwayTree(reply->payload);
}

}  // namespace vorn::wayland
