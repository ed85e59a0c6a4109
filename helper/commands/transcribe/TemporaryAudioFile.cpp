#include "commands/transcribe/TemporaryAudioFile.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vorn/core/Errors.hpp"

namespace vorn {

namespace {

// Signals whose default action ends the process and that a handler can
// catch (SIGKILL and SIGSTOP cannot be); the real-time signals are added at
// run time, their numbers being the C library's.
constexpr std::array<int, 22> kEndingSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};

bool endsTheProcess(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
  for (int s : kEndingSignals)
    if (s == signal) return true;
  return false;
}

// What the signal handler may touch: a path in static storage and a flag.
// One temporary file exists at a time in a run.
char registeredPath[PATH_MAX];
std::atomic<bool> registered{false};
std::mutex registrationLock;
// The signals taken over, and what they did before.
bool taken[NSIG];
struct sigaction previous[NSIG];

void removeAndDie(int signal) {
  if (registered.load()) ::unlink(registeredPath);
  // The signal's own end of the process: default action, raised again; it
  // arrives once this handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Takes over every signal that would end the process as it stands. One
// that is ignored (SIGPIPE here; SIGHUP under nohup, SIGINT in a script's
// background job) cannot end it and stays ignored; one that has a handler
// is that handler's: the file changes nothing about which signals end the
// process, only what they leave behind.
void arm(const std::string& path) {
  std::lock_guard<std::mutex> lock(registrationLock);
  std::memcpy(registeredPath, path.c_str(), path.size() + 1);
  registered.store(true);
  struct sigaction action {};
  action.sa_handler = removeAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    taken[signal] = false;
    if (!endsTheProcess(signal)) continue;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    taken[signal] = ::sigaction(signal, &action, &previous[signal]) == 0;
  }
}

void disarm() {
  std::lock_guard<std::mutex> lock(registrationLock);
  for (int signal = 1; signal < NSIG; ++signal)
    if (taken[signal]) ::sigaction(signal, &previous[signal], nullptr);
  registered.store(false);
}

}  // namespace

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') {
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  return "/tmp";
}

std::string randomUuid() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HelperError(std::string("Could not make a random name: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

TemporaryAudioFile::TemporaryAudioFile() {
  path_ = temporaryDirectory() + "/vorn-transcribe-" + randomUuid() + ".caf";
  if (path_.size() >= PATH_MAX) throw HelperError("Could not create the temporary file " + path_ + ": name too long");
  // Armed before the file exists, so that no moment has a file and no
  // handler; removing a name that is not there yet does no harm.
  arm(path_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    disarm();
    throw HelperError("Could not create the temporary file " + path_ + ": " + std::strerror(error));
  }
  ::close(fd);
}

TemporaryAudioFile::~TemporaryAudioFile() {
  ::unlink(path_.c_str());  // a failure to remove is ignored
  disarm();
}

}  // namespace vorn
