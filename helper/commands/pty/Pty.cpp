// The terminal runner: a command inside a new pseudo-terminal, standard input
// copied in, its output copied out unchanged, resize lines on descriptor 3,
// and the command's own exit status as ours.
#include "commands/pty/Pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/Commands.hpp"
#include "frontend/Output.hpp"
#include "runtime/SerialQueue.hpp"
#include "vorn/core/PtySize.hpp"

namespace vorn {

namespace {

constexpr std::string_view kUsage = "usage: vorn-recorder-helper pty <cols> <rows> -- <command> [args...]\n";

// Once the command has ended, what it printed last can still sit in the
// terminal or in the output loop's buffer; we wait for the output loop to
// reach the terminal's end. A terminal that gives nothing for this long while
// nothing is being written is held open by something that outlived the
// command (a background job), so no more is coming from the command.
constexpr auto kOutputQuiet = std::chrono::milliseconds(100);
// A host that takes this long to accept one buffer of output has stopped
// reading; waiting on would only delay the exit.
constexpr auto kOutputStuck = std::chrono::seconds(2);
// The longest we wait in all. The terminal normally hangs up when the command
// (its session leader) ends, so this only bounds the odd terminal that a
// background job keeps open and busy.
constexpr auto kOutputDrainLimit = std::chrono::seconds(10);

// A resize line is a dozen bytes. A run this long without a line feed is
// garbage; it is dropped up to its line feed so that it cannot grow without
// bound.
constexpr size_t kMaxResizeLineBytes = 4096;

// The command's pid while it can receive signals, 0 before and after.
std::atomic<pid_t> childPid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

void forwardToChild(int) {
  const int savedErrno = errno;  // the interrupted thread may be about to read it
  if (pid_t pid = childPid.load(); pid > 0) {
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGTERM);
  }
  errno = savedErrno;
}

sigset_t forwardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void usageError() {
  writeAll(STDERR_FILENO, kUsage.data(), kUsage.size());
  exitProcess(2);
}

// Runs in the child between fork and exec: nothing here allocates or locks.
[[noreturn]] void execCommand(char* const* argv) {
  // A terminal session starts with every signal at its default and none
  // blocked, whatever the host started us with (ignored SIGHUP under nohup,
  // a blocked mask, our own SIGPIPE setting).
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &byDefault, nullptr);  // KILL, STOP refuse: fine
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The command gets the terminal as 0, 1 and 2 and nothing else of ours:
  // not the host's resize descriptor, not anything the host let us inherit.
  ::closefrom(3);
  ::execvp(argv[0], argv);
  ::_exit(127);
}

template <class Body>
void startThread(const char* label, Body body) {
  std::thread([label, body] {
    nameThisThread(label);
    body();
  }).detach();
}

/// Waits for the command to end and returns its wait status. Forwarding
/// stops before the command is reaped, so that a late signal can never reach
/// another process that got its pid.
int waitForChild(pid_t pid, const sigset_t& forwarded) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Only this thread takes the forwarded signals (the others block them), so
  // once they are blocked here the handler cannot run.
  ::pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  childPid.store(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    printErr(std::string("waitpid failed: ") + std::strerror(errno));
    exitProcess(1);
  }
  return status;
}

/// Lets the output loop pass on what the terminal still holds (see the
/// constants above for when we stop waiting).
void drainOutput(CopyWatch& output) {
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + kOutputDrainLimit;
  auto lastProgress = Clock::now();
  uint64_t seen = output.reads();
  while (!output.waitEnded(kOutputQuiet)) {
    const auto now = Clock::now();
    if (now >= giveUp) return;
    if (const uint64_t reads = output.reads(); reads != seen) {
      seen = reads;
      lastProgress = now;
      continue;
    }
    if (!output.isWriting() || now - lastProgress >= kOutputStuck) return;
  }
}

void applySizeLine(int master, std::string_view line) {
  auto size = PtySize::parse(line);
  if (!size) return;  // not a size: skipped without a word
  winsize ws{};
  ws.ws_row = size->rows;
  ws.ws_col = size->cols;
  ::ioctl(master, TIOCSWINSZ, &ws);
}

}  // namespace

void CopyWatch::noteEnded() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool CopyWatch::waitEnded(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return ended_; });
}

void copyLoop(int source, int destination, CopyWatch* watch) {
  char buffer[kPtyCopyBufferBytes];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input, or the terminal hung up (EIO)
    if (watch) {
      watch->noteWriting(true);
      watch->noteRead();
    }
    const bool written = writeAll(destination, buffer, static_cast<size_t>(n));
    if (watch) watch->noteWriting(false);
    if (!written) break;
  }
  if (watch) watch->noteEnded();
}

void resizeLoop(int master, int source) {
  if (source < 0 || ::fcntl(source, F_GETFD) == -1) return;
  std::string pending;     // the line so far, without its line feed
  bool discarding = false;  // inside an overlong line: drop up to its line feed
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(source, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Bytes, not decoded text: a line feed is never part of a multi-byte
    // UTF-8 sequence and a size line is ASCII, so lines and sizes come out the
    // same as from the decoded text.
    std::string_view data(chunk, static_cast<size_t>(n));
    while (!data.empty()) {
      const size_t lineFeed = data.find('\n');
      if (lineFeed == std::string_view::npos) {
        if (!discarding) pending.append(data);
        if (pending.size() > kMaxResizeLineBytes) {
          pending.clear();
          discarding = true;
        }
        break;
      }
      if (!discarding) {
        pending.append(data.substr(0, lineFeed));
        applySizeLine(master, pending);
      }
      pending.clear();
      discarding = false;
      data.remove_prefix(lineFeed + 1);
    }
  }
}

void runPty(const std::vector<std::string>& args) {
  if (args.size() < 5 || args[3] != "--") usageError();
  const auto size = PtySize::parse(args[1] + " " + args[2]);
  if (!size) usageError();

  std::vector<std::string> commandLine(args.begin() + 4, args.end());
  std::vector<char*> argv;
  argv.reserve(commandLine.size() + 1);
  for (auto& word : commandLine) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Whether descriptor 3 is the host's must be known before we open anything:
  // the terminal's master would otherwise take the lowest free descriptor, 3,
  // and the resize loop would swallow the terminal's output.
  const int resizeFd = ::fcntl(kPtyResizeFd, F_GETFD) != -1 ? kPtyResizeFd : -1;

  // Signals that arrive before the handler is in place wait until it is.
  const sigset_t forwarded = forwardedSignals();
  ::pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  // An inherited "ignore SIGCHLD" would let the kernel reap the command behind
  // our back and leave us no exit status.
  ::signal(SIGCHLD, SIG_DFL);

  winsize ws{};
  ws.ws_row = size->rows;
  ws.ws_col = size->cols;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    const int error = errno;
    printErr(std::string("forkpty failed: ") + std::strerror(error));
    exitProcess(1);
  }
  if (pid == 0) execCommand(argv.data());

  childPid.store(pid);
  struct sigaction forward {};
  forward.sa_handler = forwardToChild;
  forward.sa_mask = forwarded;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signo, &forward, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The threads inherit this thread's mask, so the forwarded signals are
  // handled here only and never interrupt the copies.
  static CopyWatch output;
  try {
    startThread("vorn.pty.out", [master] { copyLoop(master, STDOUT_FILENO, &output); });
    startThread("vorn.pty.in", [master] { copyLoop(STDIN_FILENO, master); });
    startThread("vorn.pty.resize", [master, resizeFd] { resizeLoop(master, resizeFd); });
  } catch (const std::system_error& e) {
    printErr(std::string("pty: cannot start a thread: ") + e.what());
    forwardToChild(0);
    exitProcess(1);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);

  const int status = waitForChild(pid, forwarded);
  drainOutput(output);
  exitProcess(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

}  // namespace vorn
