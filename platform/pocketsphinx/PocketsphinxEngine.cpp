// pocketsphinx (Debian's 5prealpha, the API with ps_get_in_speech) over the
// models Debian installs. The front end's voice-activity detector drops
// silence and tells where speech stops; each stretch between pauses is
// decoded as an utterance of its own, which hears better than one decode of
// the whole recording. One decoder per run: the model loads once; it starts
// from the cepstral mean of the recording's first half minute.
#include "pocketsphinx/PocketsphinxEngine.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "SpeechEngine.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/SpeechLocale.hpp"

namespace vorn::pocketsphinx {

namespace {

constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";

/// The models this engine knows how to find: BCP 47 locale and the name
/// Debian's package gives its folder and files.
struct ModelName {
  const char* locale;
  const char* name;
};
constexpr std::array<ModelName, 1> kModels = {{{"en-US", "en-us"}}};

struct ModelFiles {
  std::string acoustic, languageModel, dictionary;
};

ModelFiles filesOf(const ModelName& model) {
  const std::string dir = std::string(kModelRoot) + "/" + model.name + "/";
  return {dir + model.name, dir + model.name + ".lm.bin", dir + "cmudict-" + model.name + ".dict"};
}

bool installed(const ModelName& model) {
  const ModelFiles f = filesOf(model);
  return ::access((f.acoustic + "/mdef").c_str(), R_OK) == 0 && ::access(f.languageModel.c_str(), R_OK) == 0 &&
         ::access(f.dictionary.c_str(), R_OK) == 0;
}

// Samples handed to the decoder at a time: the detector's decision is read
// after each piece, so this is how late an utterance's end is noticed at
// most (64 ms).
constexpr size_t kPieceSamples = 1024;

// The decoder's live cepstral mean starts from the model's fixed guess and
// follows the speaker only slowly, over several utterances, so the first
// sentences of a recording are heard with the wrong mean and lose most
// words. The start of the audio, up to this much (30 s), is held back and
// its mean measured first; decoding then starts from that mean.
constexpr size_t kPrimeSamples = 30 * 16'000;

[[noreturn]] void fail(SpeechErrorCode code, const std::string& text) {
  throw PlatformError(kSpeechErrorDomain, errorNumber(code), text);
}

/// Silence, breath and noise marks, and the sentence bounds: no words.
bool isFiller(const char* word) {
  const std::string_view w(word);
  return w.empty() || w.front() == '<' || w.front() == '[' || w.starts_with("++");
}

/// "hello(2)" is the dictionary's second pronunciation of "hello".
std::string spelling(const char* word) {
  std::string w(word);
  if (!w.empty() && w.back() == ')') {
    const size_t open = w.rfind('(');
    if (open != std::string::npos && open > 0) w.erase(open);
  }
  return w;
}

class PocketsphinxEngine final : public SpeechEngine {
 public:
  PocketsphinxEngine(std::string locale, const ModelFiles& files) : locale_(std::move(locale)) {
    // The library writes its progress to standard error unless told not to.
    err_set_logfp(nullptr);
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE,                                    //
                          "-hmm", files.acoustic.c_str(),                              //
                          "-lm", files.languageModel.c_str(),                          //
                          "-dict", files.dictionary.c_str(),                           //
                          "-logfn", "/dev/null",                                       //
                          // Chosen for accuracy first on speech set aside for
                          // tuning (bench/transcribe_accuracy.sh): three
                          // Gaussians per codebook instead of the default four
                          // (two made a tenth more errors), a cap of 5000
                          // active HMMs per frame (the default 30000 bought no
                          // words), no cap on words per frame, and a language
                          // weight of 6 instead of 6.5 (fewer errors on the
                          // female voice and on fast speech).
                          "-maxhmmpf", "5000", "-topn", "3", "-lw", "6",              //
                          // The noise tracker, fed by near-digital silence (a
                          // dithered pad, a quiet file), went on to swallow
                          // whole sentences; without it the benchmark's word
                          // error rate on such audio fell from 9 % to 2 %.
                          "-remove_noise", "no",                                       //
                          nullptr);
    if (!config_) fail(SpeechErrorCode::modelUnreadable, "The speech model for " + locale_ + " could not be set up.");
    decoder_ = ps_init(config_);
    if (!decoder_) {
      cmd_ln_free_r(config_);
      fail(SpeechErrorCode::modelUnreadable, "The speech model in " + files.acoustic + " could not be loaded.");
    }
    frameRate_ = cmd_ln_int32_r(config_, "-frate");
    if (frameRate_ <= 0) frameRate_ = 100;
    if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) recognitionFailed();
    pcm_.reserve(kPieceSamples);
    head_.reserve(kPrimeSamples);
  }

  ~PocketsphinxEngine() override {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }

  const std::string& locale() const override { return locale_; }

  void feed(std::span<const float> samples) override {
    for (float s : samples) {
      const float scaled = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) * 32767.0f : 0.0f;
      const auto sample = static_cast<int16>(std::lrint(scaled));
      if (primed_) {
        append(sample);
      } else {
        head_.push_back(sample);
        if (head_.size() == kPrimeSamples) prime();
      }
    }
  }

  std::vector<Utterance> finish() override {
    if (!primed_) prime();
    if (!pcm_.empty()) decodePiece();
    if (ps_end_utt(decoder_) < 0) recognitionFailed();
    if (inSpeech_) collect();
    inSpeech_ = false;
    return std::move(utterances_);
  }

 private:
  [[noreturn]] void recognitionFailed() { fail(SpeechErrorCode::recognitionFailed, "Speech recognition failed."); }

  void append(int16 sample) {
    pcm_.push_back(sample);
    if (pcm_.size() == kPieceSamples) decodePiece();
  }

  /// Sets the decoder's cepstral mean from the held-back start, then decodes it.
  void prime() {
    primed_ = true;
    startFromMeanOf(head_);
    for (int16 s : head_) append(s);
    std::vector<int16>().swap(head_);
  }

  /// The mean the decoder's live normalisation would reach on `audio`: a
  /// front end of its own (the decoder's keeps its state) with the model's
  /// settings, its detector dropping the pauses, and frames of no energy
  /// skipped as the live normalisation skips them.
  void startFromMeanOf(const std::vector<int16>& audio) {
    cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
    if (!cmn || audio.empty()) return;
    const std::unique_ptr<fe_t, decltype(&fe_free)> fe(fe_init_auto_r(config_), &fe_free);
    if (!fe) return;
    const auto length = static_cast<size_t>(fe_get_output_size(fe.get()));
    constexpr int32 kFrames = 256;
    std::vector<mfcc_t> cepstra(kFrames * length);
    std::vector<mfcc_t*> rows(kFrames);
    for (int32 i = 0; i < kFrames; ++i) rows[i] = &cepstra[i * length];
    std::vector<double> sum(length, 0.0);
    int64_t count = 0;
    fe_start_utt(fe.get());
    const int16* next = audio.data();
    size_t left = audio.size();
    while (left > 0) {
      const size_t before = left;
      int32 frames = kFrames;
      if (fe_process_frames(fe.get(), &next, &left, rows.data(), &frames, nullptr) < 0) return;
      for (int32 f = 0; f < frames; ++f) {
        if (rows[f][0] < 0) continue;
        for (size_t c = 0; c < length; ++c) sum[c] += rows[f][c];
        ++count;
      }
      if (left == before && frames == 0) break;
    }
    if (count == 0) return;
    // The model's guess weighs as the window the live normalisation keeps,
    // as it would once it had seen these frames: a second of speech moves
    // the mean a little, half a minute of it nearly all the way.
    std::vector<mfcc_t> mean(length);
    cmn_live_get(cmn, mean.data());
    for (size_t c = 0; c < length; ++c)
      mean[c] = static_cast<mfcc_t>((mean[c] * CMN_WIN + sum[c]) / static_cast<double>(CMN_WIN + count));
    cmn_live_set(cmn, mean.data());
  }

  void decodePiece() {
    if (ps_process_raw(decoder_, pcm_.data(), pcm_.size(), FALSE, FALSE) < 0) recognitionFailed();
    pcm_.clear();
    const bool speech = ps_get_in_speech(decoder_) != 0;
    if (speech) {
      inSpeech_ = true;
    } else if (inSpeech_) {
      // A pause long enough for the detector: this utterance is complete.
      if (ps_end_utt(decoder_) < 0) recognitionFailed();
      collect();
      if (ps_start_utt(decoder_) < 0) recognitionFailed();
      inSpeech_ = false;
    }
  }

  int64_t ms(int frame) const { return static_cast<int64_t>(frame) * 1000 / frameRate_; }

  void collect() {
    Utterance u;
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (!word || isFiller(word)) continue;
      int start = 0, end = 0;
      ps_seg_frames(seg, &start, &end);
      // A segment's last frame is its own: it ends where the next frame begins.
      SpeechSegment s{spelling(word), ms(start), ms(end + 1)};
      if (u.segments.empty()) u.startMs = s.startMs;
      u.endMs = s.endMs;
      if (!u.text.empty()) u.text += ' ';
      u.text += s.text;
      u.segments.push_back(std::move(s));
    }
    if (!u.segments.empty()) utterances_.push_back(std::move(u));
  }

  std::string locale_;
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
  int frameRate_ = 100;
  std::vector<int16> pcm_;
  bool inSpeech_ = false;
  std::vector<int16> head_;
  bool primed_ = false;
  std::vector<Utterance> utterances_;
};

}  // namespace

std::unique_ptr<SpeechEngine> loadEngine(std::string_view locale) {
  std::vector<std::string> locales;
  for (const ModelName& m : kModels)
    if (installed(m)) locales.emplace_back(m.locale);
  const auto chosen = speechModelLocale(locale, locales);
  if (!chosen) return nullptr;
  for (const ModelName& m : kModels)
    if (*chosen == m.locale) return std::make_unique<PocketsphinxEngine>(*chosen, filesOf(m));
  return nullptr;
}

}  // namespace vorn::pocketsphinx
