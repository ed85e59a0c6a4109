// Audio capture through libpulse: one connection and one record stream per
// capture, run by a thread of its own that iterates the connection's loop.
// Opening (the server, the source, the stream, corked) is bounded on the
// caller's thread; `start` uncorks and hands the loop to the thread. The
// samples go through libswresample on their way out, which mixes a
// microphone's channels down and plays them a little faster or slower as
// the time line steers (AudioTimeline), so that they stay contiguous.
#include <pulse/pulseaudio.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "AudioCapture.hpp"
#include "MonotonicClock.hpp"
#include "ThreadName.hpp"
#include "pulse/AudioBufferPool.hpp"
#include "pulse/PulseConnection.hpp"
#include "vorn/core/AudioLevel.hpp"
#include "vorn/core/AudioTimeline.hpp"
#include "vorn/core/Errors.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// A local audio server answers in milliseconds; one that has not answered the
// connection, the source lookup and the stream in this time is taken as
// absent, so a take never hangs on it.
constexpr auto kOpenLimit = 3000ms;
constexpr auto kStartLimit = 2000ms;
// How long a started stream may take to send its first sound: PulseAudio
// holds it back for up to a sink's whole latency (2 s at most on its own
// sinks), see `awaitFirstSound`.
constexpr auto kFirstSoundLimit = 3000ms;
// 20 ms fragments: small enough for a timely level and A/V placement, large
// enough that the server wakes us only 50 times a second.
constexpr int kFragmentMs = 20;
// Buffers held downstream at once before the pool grows: the writer drains
// every 16 ms, so a few dozen cover a writer that stalls for a second.
constexpr size_t kPoolSlots = 64;
constexpr size_t kPoolMaxSlots = 1024;
// A stream that says its audio is older than this is not believed: no
// capture device holds it that long, and an error of that size would part
// sound from picture.
constexpr uint64_t kMostHeldNs = 250'000'000;
// The stream's timing is asked of the server this often, so that the
// latency interpolated between answers stays close.
constexpr uint64_t kTimingAskIntervalNs = 200'000'000;
// Silence for a hole in the stream goes through the resampler in pieces of
// at most this many frames.
constexpr int kSilenceFrames = 1024;
// The system audio asks which output is the default this often too, beside
// the server's change events (see `followDefaultSink`).
constexpr pa_usec_t kDefaultSinkPollUs = 250 * PA_USEC_PER_MSEC;
// When the recorded output goes away, the server may still name it the
// default for a moment (WirePlumber picks the next one); the loss counts
// only if no other default comes within this long.
constexpr uint64_t kNextDefaultWaitNs = 3'000'000'000;

struct ResamplerFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

[[noreturn]] void fail(AudioCaptureErrorCode code, const std::string& text) {
  throw PlatformError(kAudioCaptureErrorDomain, errorNumber(code), text);
}

struct SourceLookup {
  bool done = false;
  bool found = false;
  std::string name;
  std::string description;
  bool isMonitor = false;
  pa_channel_map channelMap{};
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* lookup = static_cast<SourceLookup*>(user);
  if (eol != 0) {
    lookup->done = true;
    return;
  }
  if (!info) return;
  lookup->found = true;
  lookup->name = info->name ? info->name : "";
  lookup->description = info->description ? info->description : lookup->name;
  lookup->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  lookup->channelMap = info->channel_map;
}

class PulseAudioCapture final : public AudioCapture {
 public:
  explicit PulseAudioCapture(const AudioCaptureSettings& settings)
      : settings_(settings),
        channels_(std::clamp(settings.channels, 1, PowerMeter::kMaxChannels)),
        server_(std::chrono::duration_cast<std::chrono::milliseconds>(kOpenLimit)),
        pool_(static_cast<size_t>(kAudioCaptureSampleRate * kFragmentMs / 1000 * 2) * frameBytes(), kPoolSlots,
              kPoolMaxSlots),
        meter_(channels_, kAudioCaptureSampleRate),
        timeline_(kAudioCaptureSampleRate) {
    if (server_.state() == pulse::Connection::State::refused)
      fail(AudioCaptureErrorCode::accessDenied, "The audio server refused access.");
    if (server_.state() != pulse::Connection::State::ready)
      fail(AudioCaptureErrorCode::serverUnavailable, "No audio server answered (PulseAudio or PipeWire).");
    resolveSource();
    meter_ = PowerMeter(streamChannels_, kAudioCaptureSampleRate);  // the loudest of the source's own channels
    makeResampler();
    openStream();
  }

  ~PulseAudioCapture() override {
    stop();
    pa_context_set_subscribe_callback(server_.context(), nullptr, nullptr);
    release(stream_);
  }

  const std::string& sourceName() const override { return name_; }
  const std::string& sourceDescription() const override { return description_; }

  void setOnFailure(std::function<void(const std::string&)> handler) override { onFailure_ = std::move(handler); }

  void start(Handler handler) override {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    bool corked = true;
    bool answered = false;
    struct Uncork {
      bool* answered;
      bool* corked;
    } uncork{&answered, &corked};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* user) {
          auto* u = static_cast<Uncork*>(user);
          *u->answered = true;
          *u->corked = !success;
        },
        &uncork);
    const bool ok = server_.iterateWithin(kStartLimit, [&] { return answered || streamEnded(); });
    if (op) {
      if (!answered) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    if (!ok || corked || streamEnded() || !awaitFirstSound())
      fail(AudioCaptureErrorCode::streamFailed, "The audio stream of " + description_ + " did not start.");
    running_ = true;
    // Only now: what came while uncorking waits for the capture's thread,
    // the one thread buffers are handed on from.
    setReadCallback(stream_);
    if (settings_.source.kind == AudioSource::Kind::outputMonitor) followDefaultSink();
    thread_ = std::thread([this] {
      nameThisThread(settings_.threadName);
      // What came before the read callback was set calls it no more.
      read();
      while (!stopping_.load(std::memory_order_acquire)) {
        if (pa_mainloop_iterate(server_.loop(), 1, nullptr) < 0) break;
      }
      // What the server sent before the stop still belongs to the take: on a
      // busy machine this thread may wake to a tenth of a second of it and
      // more. Taken without waiting for anything new.
      if (pa_mainloop_iterate(server_.loop(), 0, nullptr) >= 0) read();
    });
  }

  void stop() override {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    pa_mainloop_wakeup(server_.loop());
    thread_.join();
    running_ = false;
    if (defaultSinkPoll_) {
      pa_mainloop_get_api(server_.loop())->time_free(defaultSinkPoll_);
      defaultSinkPoll_ = nullptr;
    }
  }

  std::vector<double> averagePowerLevels() const override {
    std::lock_guard<std::mutex> guard(levelLock_);
    return std::vector<double>(levels_.begin(), levels_.begin() + levelCount_);
  }

 private:
  /// One frame as handed on, and as the server sends it.
  size_t frameBytes() const { return static_cast<size_t>(channels_) * sizeof(float); }
  size_t streamFrameBytes() const { return static_cast<size_t>(streamChannels_) * sizeof(float); }

  /// Waits, bounded, until the uncorked stream has sound to read; false
  /// when it ended meanwhile. A PulseAudio sink that ran at a long latency
  /// (a player with a large buffer on it) has rendered that far ahead and
  /// sleeps until then: its monitor, and a source fed by it, send a new
  /// stream nothing before the sink wakes, and what it played meanwhile was
  /// handed to the monitor before the stream was there. A take that started
  /// before the first sound would lack its beginning, a short one all of
  /// it. A stream that sends nothing in time (a source with no data to
  /// give) starts all the same: the take watches for that.
  bool awaitFirstSound() {
    server_.iterateWithin(kFirstSoundLimit, [&] {
      const size_t readable = pa_stream_readable_size(stream_);
      return streamEnded() || (readable != static_cast<size_t>(-1) && readable > 0);
    });
    return !streamEnded();
  }

  bool streamEnded() const {
    const pa_stream_state_t s = pa_stream_get_state(stream_);
    return s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
  }

  std::string serverText() const { return pa_strerror(pa_context_errno(server_.context())); }

  SourceLookup lookUp(const std::string& name) {
    SourceLookup lookup;
    if (!server_.await(pa_context_get_source_info_by_name(server_.context(), name.c_str(), onSourceInfo, &lookup),
                       [&] { return lookup.done; }))
      fail(AudioCaptureErrorCode::serverUnavailable, "The audio server did not answer.");
    return lookup;
  }

  void resolveSource() {
    struct Names {
      bool done = false;
      std::string defaultSource, defaultSink;
    } names;
    if (!server_.await(pa_context_get_server_info(
                           server_.context(),
                           [](pa_context*, const pa_server_info* i, void* user) {
                             auto* n = static_cast<Names*>(user);
                             if (i && i->default_source_name) n->defaultSource = i->default_source_name;
                             if (i && i->default_sink_name) n->defaultSink = i->default_sink_name;
                             n->done = true;
                           },
                           &names),
                       [&] { return names.done; }))
      fail(AudioCaptureErrorCode::serverUnavailable, "The audio server did not answer.");

    if (settings_.source.kind == AudioSource::Kind::outputMonitor) {
      if (names.defaultSink.empty()) fail(AudioCaptureErrorCode::noSuchSource, "The audio server has no output.");
      // The monitor of a sink is named after it; asking the sink would be one
      // more round trip for the same name.
      const SourceLookup monitor = lookUp(names.defaultSink + ".monitor");
      if (!monitor.found || !monitor.isMonitor)
        fail(AudioCaptureErrorCode::noSuchSource, "The output " + names.defaultSink + " has no monitor.");
      name_ = monitor.name;
      description_ = monitor.description;
      return;
    }
    // Only the ids the device list gives are microphones: a source's own
    // name, or "default". The server would also take an index ("2") or a
    // special name ("@DEFAULT_SOURCE@") for a name, which the list never
    // shows; an empty name it does not answer at all.
    const std::string& id = settings_.source.id;
    const auto unknown = [&] { fail(AudioCaptureErrorCode::noSuchSource, "No audio source " + id + "."); };
    if (id.empty()) unknown();
    // An explicit source name is taken first, so a source really called
    // "default" is found; only then the word means the server's default.
    SourceLookup found = lookUp(id);
    if (found.found && found.name != id) found = SourceLookup{};
    if ((!found.found || found.isMonitor) && id == "default" && !names.defaultSource.empty())
      found = lookUp(names.defaultSource);
    // A monitor is what a sink plays, not a microphone.
    if (!found.found || found.isMonitor) unknown();
    name_ = found.name;
    description_ = found.description;
    // A microphone of several channels is recorded as it is and averaged
    // here: PipeWire's server sums channels when it mixes them down (a
    // stereo microphone came out 6 dB louder, clipping loud speech), where
    // PulseAudio averages them.
    if (channels_ == 1 && found.channelMap.channels > 1 && found.channelMap.channels <= PowerMeter::kMaxChannels &&
        pa_channel_map_valid(&found.channelMap)) {
      streamChannels_ = found.channelMap.channels;
      sourceMap_ = found.channelMap;
    }
  }

  void makeResampler() {
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, streamChannels_);
    av_channel_layout_default(&out, channels_);
    SwrContext* swr = nullptr;
    const int made = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, kAudioCaptureSampleRate, &in,
                                         AV_SAMPLE_FMT_FLT, kAudioCaptureSampleRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    resampler_.reset(swr);
    if (made < 0 || !swr) fail(AudioCaptureErrorCode::streamFailed, "Could not set up the audio resampler.");
    // Resampling at the same rate is what lets the speed be steered.
    av_opt_set_int(swr, "swr_flags", SWR_FLAG_RESAMPLE, 0);
    if (streamChannels_ != channels_) {
      // The mean of the channels (the server's own mix-down would sum them).
      std::array<double, PowerMeter::kMaxChannels * PowerMeter::kMaxChannels> matrix{};
      for (int o = 0; o < channels_; ++o)
        for (int i = 0; i < streamChannels_; ++i)
          matrix[static_cast<size_t>(o * streamChannels_ + i)] = 1.0 / streamChannels_;
      swr_set_matrix(swr, matrix.data(), streamChannels_);
    }
    if (swr_init(swr) < 0) fail(AudioCaptureErrorCode::streamFailed, "Could not set up the audio resampler.");
    silence_.assign(static_cast<size_t>(kSilenceFrames * streamChannels_), 0.0F);
  }

  void openStream() {
    stream_ = connect(name_, true);
    if (!stream_) connectFailed();
    const bool settled = server_.iterateUntil([&] {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) fail(AudioCaptureErrorCode::serverUnavailable, "The audio server did not open the stream in time.");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) connectFailed();
  }

  /// A record stream of `source`, connecting (null when it cannot be made).
  pa_stream* connect(const std::string& source, bool corked) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kAudioCaptureSampleRate, static_cast<uint8_t>(streamChannels_)};
    pa_channel_map map = sourceMap_;
    if (streamChannels_ == channels_)
      pa_channel_map_init_extend(&map, static_cast<unsigned>(channels_), PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    pa_stream* stream = pa_stream_new_with_proplist(
        server_.context(), settings_.source.kind == AudioSource::Kind::input ? "microphone" : "system audio", &format,
        &map, props);
    pa_proplist_free(props);
    if (!stream) return nullptr;
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* self) { static_cast<PulseAudioCapture*>(self)->stateChanged(); }, this);
    pa_stream_set_overflow_callback(
        stream, [](pa_stream*, void* self) { ++static_cast<PulseAudioCapture*>(self)->overflows_; }, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &format));
    // Not moved to another device when ours goes away: a take records what
    // was chosen, and says so when it is lost (the system audio follows the
    // default output itself).
    const auto flags = static_cast<pa_stream_flags_t>(
        (corked ? PA_STREAM_START_CORKED : 0) | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
      release(stream);
      return nullptr;
    }
    return stream;
  }

  void setReadCallback(pa_stream* stream) {
    pa_stream_set_read_callback(
        stream, [](pa_stream*, size_t, void* self) { static_cast<PulseAudioCapture*>(self)->read(); }, this);
  }

  static void release(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  // ---- the system audio follows the default output ----

  /// Listens for the server's changes: a new default sink is followed.
  void followDefaultSink() {
    recordedSink_ = name_;
    pa_context_set_subscribe_callback(
        server_.context(),
        [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
          if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<PulseAudioCapture*>(self)->askDefaultSink(false);
        },
        this);
    if (pa_operation* op = pa_context_subscribe(server_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
      pa_operation_unref(op);
    // The events alone miss a change now and then: when the followed output
    // goes away, PipeWire may settle on the next default with no event of
    // its own, while the stream of the gone output neither ends nor
    // delivers. A question a few times a second costs nothing.
    defaultSinkPoll_ = pa_context_rttime_new(
        server_.context(), pa_rtclock_now() + kDefaultSinkPollUs,
        [](pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
          auto* capture = static_cast<PulseAudioCapture*>(self);
          const bool waitedEnough = capture->lostAtNs_ && monotonicNowNs() - capture->lostAtNs_ > kNextDefaultWaitNs;
          capture->askDefaultSink(waitedEnough);
          pa_context_rttime_restart(capture->server_.context(), event, pa_rtclock_now() + kDefaultSinkPollUs);
        },
        this);
  }

  /// Asks which sink is the default now; `lost`: our stream has ended, and
  /// without another output to follow the capture has failed.
  void askDefaultSink(bool lost) {
    pa_server_info_cb_t answer = [](pa_context*, const pa_server_info* i, void* self) {
      static_cast<PulseAudioCapture*>(self)->defaultSinkIs(i && i->default_sink_name ? i->default_sink_name : "", false);
    };
    if (lost) {
      answer = [](pa_context*, const pa_server_info* i, void* self) {
        static_cast<PulseAudioCapture*>(self)->defaultSinkIs(i && i->default_sink_name ? i->default_sink_name : "", true);
      };
    }
    if (pa_operation* op = pa_context_get_server_info(server_.context(), answer, this)) {
      pa_operation_unref(op);
    } else if (lost) {
      failed(lostReason_);
    }
  }

  void defaultSinkIs(const std::string& sink, bool lost) {
    // A loss already mended by following a change of the default.
    if (stopping_.load(std::memory_order_acquire) || failed_ || (lost && !streamEnded())) return;
    // While no output is the default, pipewire-pulse names the placeholder
    // "@DEFAULT_SINK@": nothing to follow yet.
    const bool none = sink.empty() || sink.front() == '@';
    const std::string monitor = none ? std::string() : sink + ".monitor";
    if (monitor.empty() || monitor == recordedSink_) {
      // Nothing else to follow yet: the poll asks again, and gives up once
      // the wait for the next default is over.
      if (lost && !lostAtNs_) lostAtNs_ = monotonicNowNs();
      else if (lost) failed(lostReason_);
      return;
    }
    pa_stream* next = connect(monitor, false);
    if (!next) {
      if (lost) failed(lostReason_);
      return;
    }
    lostAtNs_ = 0;
    // The new output's sound from here on: a new stream on the time line,
    // the moment between the two filled with silence.
    release(stream_);
    stream_ = next;
    recordedSink_ = monitor;
    timeline_.restart();
    timingAsked_ = timingKnown_ = false;
    setReadCallback(stream_);
  }

  [[noreturn]] void connectFailed() {
    const int error = pa_context_errno(server_.context());
    if (error == PA_ERR_BUSY) fail(AudioCaptureErrorCode::busy, description_);
    if (error == PA_ERR_ACCESS) fail(AudioCaptureErrorCode::accessDenied, "The audio server refused access.");
    if (error == PA_ERR_NOENTITY) fail(AudioCaptureErrorCode::noSuchSource, "No audio source " + name_ + ".");
    fail(AudioCaptureErrorCode::streamFailed, "Could not record " + description_ + ": " + serverText());
  }

  // On the capture thread from here on.

  void stateChanged() {
    if (!running_ || failed_ || stopping_.load(std::memory_order_acquire) || !streamEnded()) return;
    if (settings_.source.kind == AudioSource::Kind::outputMonitor) {
      // The output went away: the one that is the default now, if any, is
      // recorded instead.
      lostReason_ = serverText();
      askDefaultSink(true);
      return;
    }
    failed(serverText());
  }

  void failed(const std::string& reason) {
    if (failed_) return;
    failed_ = true;
    if (onFailure_) onFailure_(reason);
  }

  void read() {
    const size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<size_t>(-1) || readable < streamFrameBytes()) return;
    const uint64_t now = monotonicNowNs();
    const uint64_t measured = firstWaitingSampleNs(now, readable);
    SwrContext* swr = resampler_.get();
    const AudioTimeline::Steer steer = timeline_.measure(
        measured, static_cast<double>(swr_get_delay(swr, kAudioCaptureSampleRate)));
    swr_set_compensation(swr, static_cast<int>(steer.frames), static_cast<int>(steer.over));

    // Everything waiting goes out as one buffer: the server hands it over in
    // pieces of any size, down to a single frame.
    const auto waiting = static_cast<int>(readable / streamFrameBytes());
    const int room = std::max(swr_get_out_samples(swr, waiting), 0);
    pulse::AudioBufferPool::Lease lease = pool_.take(static_cast<size_t>(room) * frameBytes());
    size_t copied = 0;   // of what the server sent
    int64_t taken = 0;   // frames read from the server
    int64_t frames = 0;  // frames put out
    bool levelsMoved = false;
    while (copied + streamFrameBytes() <= readable) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
      const size_t take = std::min(bytes, readable - copied) / streamFrameBytes() * streamFrameBytes();
      const auto n = static_cast<int64_t>(take / streamFrameBytes());
      if (data) {
        levelsMoved = meter_.add(static_cast<const float*>(data), n) || levelsMoved;
      } else {
        levelsMoved = meter_.addSilence(n) || levelsMoved;  // a hole in the stream: silence
      }
      if (lease.bytes) frames += resample(data, n, lease.bytes, frames, room);
      copied += take;
      taken += n;
      pa_stream_drop(stream_);
      if (take < bytes) break;  // more came meanwhile: the next callback takes it
    }
    // The readings change only when a slice completes; the server may call
    // far more often than that, with a few frames each time.
    if (levelsMoved) publishLevels();
    if (!lease.data || !handler_) {
      // Nowhere to put them: the line moves on as if they had gone out.
      if (taken > 0) timeline_.stamp(taken);
      ++dropped_;
      return;
    }
    if (frames == 0) return;
    const uint64_t stampNs = timeline_.stamp(frames);
    AudioBuffer buffer;
    buffer.presentationTime = MediaTime::fromNs(static_cast<int64_t>(stampNs));
    buffer.sampleRate = kAudioCaptureSampleRate;
    buffer.channels = channels_;
    buffer.format = SampleFormat::float32;
    buffer.sampleCount = frames;
    buffer.data = std::move(lease.data);
    handler_(buffer);
  }

  /// Puts `n` frames of the stream (silence when `data` is null) through the
  /// resampler into `to`, after the `done` frames it holds already, of
  /// `room`; gives the frames put out.
  int64_t resample(const void* data, int64_t n, uint8_t* to, int64_t done, int room) {
    int64_t out = 0;
    while (n > 0) {
      const int piece = data ? static_cast<int>(n) : static_cast<int>(std::min<int64_t>(n, kSilenceFrames));
      const auto* in = static_cast<const uint8_t*>(data ? data : silence_.data());
      uint8_t* at = to + static_cast<size_t>(done + out) * frameBytes();
      const int got = swr_convert(resampler_.get(), &at, room - static_cast<int>(done + out), &in, piece);
      if (got < 0) break;
      out += got;
      n -= piece;
    }
    return out;
  }

  /// When the first waiting sample was captured. The stream's latency says
  /// it (negative on a monitor, whose samples are heard after they come),
  /// but only once the server has told the stream's timing since it started
  /// recording: until then the interpolated latency of a sink's monitor was
  /// seen hundreds of milliseconds off for a whole second. Until then, and
  /// when the latency is beyond belief, the samples count from their
  /// arrival: the length of what waits, before now.
  uint64_t firstWaitingSampleNs(uint64_t now, size_t readable) {
    if (!timingAsked_ || now - lastTimingAskNs_ >= kTimingAskIntervalNs) askTiming(now);
    if (timingKnown_) {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && latency * 1000ULL <= kMostHeldNs)
        return negative ? now + latency * 1000ULL : now - std::min<uint64_t>(now, latency * 1000ULL);
    }
    const uint64_t waitingNs =
        static_cast<uint64_t>(readable / streamFrameBytes()) * 1'000'000'000ULL / kAudioCaptureSampleRate;
    return now - std::min(now, waitingNs);
  }

  void askTiming(uint64_t now) {
    timingAsked_ = true;
    lastTimingAskNs_ = now;
    pa_operation* op = pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* self) {
          if (success) static_cast<PulseAudioCapture*>(self)->timingKnown_ = true;
        },
        this);
    if (op) pa_operation_unref(op);
  }

  void publishLevels() {
    std::array<double, PowerMeter::kMaxChannels> read{};
    const int n = meter_.readPowersDb(read.data());
    std::lock_guard<std::mutex> guard(levelLock_);
    levels_ = read;
    levelCount_ = n;
  }

  const AudioCaptureSettings settings_;
  const int channels_;
  // What the stream records: the microphone's own channels when it has
  // several (averaged into channels_ on the way), else channels_.
  int streamChannels_ = channels_;
  pa_channel_map sourceMap_{};
  std::unique_ptr<SwrContext, ResamplerFree> resampler_;
  std::vector<float> silence_;
  pulse::Connection server_;
  pa_stream* stream_ = nullptr;
  std::string recordedSink_;  // the monitor the system audio records now
  pa_time_event* defaultSinkPoll_ = nullptr;  // on the capture's loop, freed by `stop`
  uint64_t lostAtNs_ = 0;  // when the recorded output went with no other default to follow yet
  std::string lostReason_;    // why the stream of an output that went away ended
  std::string name_;
  std::string description_;
  Handler handler_;
  std::function<void(const std::string&)> onFailure_;
  pulse::AudioBufferPool pool_;
  PowerMeter meter_;
  AudioTimeline timeline_;
  int64_t dropped_ = 0;
  int64_t overflows_ = 0;
  bool timingAsked_ = false;
  bool timingKnown_ = false;
  uint64_t lastTimingAskNs_ = 0;
  bool running_ = false;
  bool failed_ = false;
  std::atomic<bool> stopping_{false};
  mutable std::mutex levelLock_;
  std::array<double, PowerMeter::kMaxChannels> levels_{};
  int levelCount_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioCapture> openAudioCapture(const AudioCaptureSettings& settings) {
  return std::make_unique<PulseAudioCapture>(settings);
}

}  // namespace vorn
