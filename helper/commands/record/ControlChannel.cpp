// The control channel of a running take: the reader of control lines on its
// own thread "vorn.stdin", SIGTERM, SIGINT and SIGHUP, and the words
// themselves, all carried out on the recorder's control queue.
#include "commands/record/ControlChannel.hpp"

#include <csignal>
#include <thread>

#include "commands/record/Recorder.hpp"
#include "vorn/core/UnicodeText.hpp"

namespace vorn {

namespace {

/// The scalar whose UTF-8 starts at `text[i]`, with its length; length 0
/// for a byte that does not start a well-formed sequence of at most 3 bytes
/// (no white space needs more).
std::pair<uint32_t, size_t> scalarAt(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = b(i);
  if (lead < 0x80) return {lead, 1};
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || i + length > text.size()) return {0, 0};
  uint32_t c = lead & (length == 2 ? 0x1F : 0x0F);
  for (size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  return {c, length};
}

/// How much of a line over the reader's limit the unknown-control message
/// quotes: enough to recognise it, not a megabyte of standard error.
constexpr size_t kShownOfTooLong = 64;

}  // namespace

std::string tooLongControl(std::string_view start) {
  std::string_view word = start.substr(0, kShownOfTooLong);
  // Not in the middle of a character.
  if (word.size() < start.size())
    while (!word.empty() && (static_cast<uint8_t>(start[word.size()]) & 0xC0) == 0x80) word.remove_suffix(1);
  return controlWord(word) + "\u2026";
}

std::string controlWord(std::string_view line) {
  size_t begin = 0;
  while (begin < line.size()) {
    auto [c, length] = scalarAt(line, begin);
    if (length == 0 || !isWhiteSpaceScalar(static_cast<int32_t>(c))) break;
    begin += length;
  }
  size_t end = line.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last character.
    size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<uint8_t>(line[start]) & 0xC0) == 0x80) --start;
    auto [c, length] = scalarAt(line, start);
    if (length != end - start || !isWhiteSpaceScalar(static_cast<int32_t>(c))) break;
    end = start;
  }
  return std::string(line.substr(begin, end - begin));
}

void Recorder::listenForControl() {
  std::weak_ptr<Recorder> weak = weak_from_this();
  // SIGHUP too: the terminal or session that started the host going away
  // must not take the recording with it.
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    signalSources_.push_back(addSignalHandler(control_, signo, [weak] {
      if (auto self = weak.lock()) self->finish(false, "stop");
    }));
  }
  std::thread([weak, lines = env_.controlLines] {
    nameThisThread("vorn.stdin");
    // Blocks on the input and only queues work; it touches no state of the
    // take itself.
    while (std::optional<std::string> line = lines->next()) {
      // A line over the reader's limit is no word the take knows, whatever
      // it begins with; it is answered as one, not dropped without a word.
      std::string word = lines->lastWasTooLong() ? tooLongControl(*line) : controlWord(*line);
      if (word.empty()) continue;
      auto self = weak.lock();
      if (!self) continue;
      self->control_.async([weak, word = std::move(word)] {
        if (auto recorder = weak.lock()) recorder->handle(word);
      });
    }
    if (auto self = weak.lock()) {
      self->control_.async([weak] {
        if (auto recorder = weak.lock()) recorder->finish(false, "eof");
      });
    }
  }).detach();
}

void Recorder::handle(const std::string& word) {
  if (ending_) return;
  if (word == "pause") {
    if (clock_->isPaused()) return;
    clock_->pause(env_.now());
    env_.print(Json{{"type", "paused"}});
  } else if (word == "resume") {
    if (!clock_->isPaused()) return;
    clock_->resume(env_.now());
    env_.print(Json{{"type", "resumed"}});
  } else if (word == "stop") {
    finish(false, "stop");
  } else if (word == "cancel") {
    finish(true, "stop");
  } else {
    env_.warn("Unknown control \"" + word + "\": use pause, resume, stop or cancel.");
  }
}

}  // namespace vorn
