// Process entry of vorn-recorder-helper.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands/Commands.hpp"
#include "frontend/Dispatch.hpp"
#include "frontend/Output.hpp"
#include "MediaModule.hpp"
#include "SpeechModule.hpp"
#include "runtime/SerialQueue.hpp"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The helper runs only the modules found from its own executable: beside
  // it, or in its installed tree's module folder.
  vorn::loadMediaModuleOnlyBesideExecutable();
  vorn::loadSpeechModuleOnlyBesideExecutable();

  std::vector<std::string> args(argv, argv + argc);
  // The terminal runner owns the process from the start: no main loop, no
  // command thread.
  if (args.size() >= 2 && args[1] == "pty") vorn::runPty({args.begin() + 1, args.end()});

  // A host that stops reading makes a write to standard output fail, which
  // the command reports as its failure; a death by SIGPIPE would skip every
  // cleanup (transcribe's temporary file, a take's unfinished files).
  ::signal(SIGPIPE, SIG_IGN);

  // The command runs off the main thread; the main thread serves the work
  // that handlers post to it (accessibility listeners, the typing timer).
  std::thread([args = std::move(args)] {
    vorn::nameThisThread("vorn.command");
    if (auto status = vorn::runCommand(args)) vorn::exitProcess(*status);
  }).detach();
  vorn::runMainLoop();
}
