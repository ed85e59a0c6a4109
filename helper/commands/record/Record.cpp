#include <string>
#include <thread>

#include "commands/Commands.hpp"
#include "commands/record/RecordConfig.hpp"
#include "commands/record/Recorder.hpp"
#include "MediaModule.hpp"
#include "frontend/Output.hpp"
#include "runtime/LineReader.hpp"
#include "runtime/SerialQueue.hpp"

namespace vorn {

namespace {

/// The configuration from the first standard-input line, or the end of the
/// process with a message (and no output line) when there is none or it
/// does not decode. The lines after it stay in the shared reader for the
/// control channel.
RecordConfig readConfig() {
  LineReader& input = standardInputLines();
  std::optional<std::string> line = input.next();
  if (!line) {
    printErr("record reads its config as the first stdin line.");
    exitProcess(1);
  }
  const std::string prefix = "The record config is not valid JSON for this helper: ";
  if (input.lastWasTooLong()) {
    printErr(prefix + "the line is longer than " + std::to_string(LineReader::kLongestLine) + " bytes.");
    exitProcess(1);
  }
  try {
    return RecordConfig::decode(*line);
  } catch (const RecordConfigError& error) {
    printErr(prefix + error.what());
    exitProcess(1);
  }
}

/// The one recorder of this process, kept for the process's life: the
/// take's threads, timers and callbacks hold it only weakly.
std::shared_ptr<Recorder> currentRecorder;

}  // namespace

void record() {
  // FFmpeg's libraries take 75 to 100 ms to load; they load while the host
  // writes the configuration and the take's first steps run. A module that
  // does not load is reported when the take's writer asks for it.
  std::thread([] {
    nameThisThread("vorn.preload");
    try {
      (void)mediaModule();
    } catch (...) {
    }
  }).detach();
  currentRecorder = std::make_shared<Recorder>(readConfig(), RecorderEnvironment::system());
  currentRecorder->run();
}

}  // namespace vorn
