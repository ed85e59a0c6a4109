// transcribe: the speech of a recording's first audio track as timed words.
// The track is decoded once, straight to 16 kHz mono float on the
// recording's own time line, into a temporary file (media module); the
// speech engine (speech module) reads it back, and the core's rules turn its
// utterances or segments into the transcript line. The model loads while the
// audio is extracted.
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "SpeechAudio.hpp"
#include "SpeechEngine.hpp"
#include "ThreadName.hpp"
#include "commands/Commands.hpp"
#include "commands/transcribe/TemporaryAudioFile.hpp"
#include "frontend/Output.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/SpeechLocale.hpp"
#include "vorn/core/Transcript.hpp"

namespace vorn {

namespace {

// The most silence that holes in the audio may add, over the whole file.
// A take's audio starts a moment late or pauses for minutes at most; a time
// stamp that claims hours more is damage or mischief, which would otherwise
// fill the disk with silence (16 kHz float is 230 MB an hour). The audio
// that is really there is not bounded: a long meeting is transcribed whole.
constexpr int64_t kMaxSilenceSeconds = 4 * 3600;

// Samples handed to the engine at a time.
constexpr size_t kFeedSamples = 4096;

/// The last component of a path, as a file name: "a/b/c.mp4" → "c.mp4",
/// "a/b/" → "b".
std::string fileName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

/// The input's failures, in the words the host shows.
[[noreturn]] void throwAudioError(const PlatformError& e, const std::string& name) {
  const std::string reason = e.localizedDescription().empty() ? "unknown error" : e.localizedDescription();
  switch (static_cast<SpeechAudioErrorCode>(e.code())) {
    case SpeechAudioErrorCode::noAudioTrack:
      throw HelperError(name + " has no audio track.");
    case SpeechAudioErrorCode::unreadable:
      throw HelperError("Could not read " + name + ": " + reason);
    case SpeechAudioErrorCode::undecodable:
      break;
  }
  throw HelperError("Could not decode " + name + ": " + reason);
}

/// The speech engine, loaded on a thread of its own while the audio is
/// extracted (the model takes most of a second). The future waits for the
/// thread when dropped, so no way out leaves it running.
std::future<std::unique_ptr<SpeechEngine>> startEngineLoad(std::string locale) {
  return std::async(std::launch::async, [locale = std::move(locale)] {
    nameThisThread("vorn.speechload");
    return loadSpeechEngine(locale);
  });
}

}  // namespace

void transcribe(const std::string& file, const std::optional<std::string>& localeId) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw HelperError("No file at " + file + ".");
  const std::string wanted = localeId ? *localeId
                                      : environmentLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                                          std::getenv("LANG"));
  const SpeechPath path = speechPath(std::getenv("VORN_TRANSCRIBE_LEGACY"));
  const std::string name = fileName(file);

  std::unique_ptr<SpeechAudioSource> source;
  try {
    source = openSpeechAudio(file);
  } catch (const PlatformError& e) {
    if (e.domain() != kSpeechAudioErrorDomain) throw;
    throwAudioError(e, name);
  }

  auto load = startEngineLoad(wanted);
  TemporaryAudioFile audio;
  try {
    source->writeCaf(audio.path(), kMaxSilenceSeconds);
  } catch (const PlatformError& e) {
    if (e.domain() != kSpeechAudioErrorDomain) throw;
    throwAudioError(e, name);
  }
  source.reset();

  std::unique_ptr<SpeechEngine> engine = load.get();
  if (!engine) throw HelperError(unsupportedSpeechLocaleMessage(path, wanted));
  readSpeechAudio(audio.path(), kFeedSamples, [&](std::span<const float> samples) { engine->feed(samples); });
  const std::vector<Utterance> utterances = engine->finish();

  std::vector<Word> list;
  std::string locale;
  if (path == SpeechPath::utterances) {
    // The utterance's time range shared out among its words.
    locale = engine->locale();
    for (const Utterance& u : utterances) {
      std::vector<Word> ws = words(u.text, u.startMs, u.endMs);
      list.insert(list.end(), std::make_move_iterator(ws.begin()), std::make_move_iterator(ws.end()));
    }
  } else {
    // One word per segment with its own times, in the locale asked for.
    locale = bcp47Locale(wanted);
    for (const Utterance& u : utterances)
      for (const SpeechSegment& s : u.segments) list.push_back({s.text, s.startMs, s.endMs});
  }
  out(transcriptObject(locale, list));
}

}  // namespace vorn
