// Copying the coded pictures of a movie whose first video track has the
// take writer's H.264 shape: whether a cut can (planH264Copy, from the
// container's index alone, which the header holds) and the pictures
// themselves (openCodedVideo), read without decoding.
#include "MovieReader.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "ffmpeg/MovieInput.hpp"
#include "video/H264Stream.hpp"

namespace vorn {
namespace {

using namespace ffmpeg;

constexpr uint8_t kHighProfile = 100;  // profile_idc

/// The first video stream of `input`, or -1.
int firstVideoStream(AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (isVideoTrack(input->streams[i])) return static_cast<int>(i);
  return -1;
}

/// Ticks of the stream's time base per frame at `fps`, when whole; else 0.
int64_t ticksPerFrame(const AVStream* stream, int fps) {
  const int64_t den = stream->time_base.den, num = stream->time_base.num;
  if (num <= 0 || den <= 0 || fps <= 0 || den % (num * fps) != 0) return 0;
  return den / (num * fps);
}

class FFmpegCodedVideo final : public CodedVideoSource {
 public:
  FFmpegCodedVideo(const std::string& path, int64_t fromFrame)
      : input_(openMovieInput(path)), packet_(makePacket()), frame_(fromFrame) {
    stream_ = firstVideoStream(input_.get());
    if (stream_ < 0) throwError(AVERROR_STREAM_NOT_FOUND);
    AVStream* st = input_->streams[stream_];
    const AVIndexEntry* entry = avformat_index_get_entry(st, static_cast<int>(fromFrame));
    if (!entry) throwError(AVERROR(EINVAL));
    check(av_seek_frame(input_.get(), stream_, entry->timestamp, AVSEEK_FLAG_BACKWARD));
    expectedDts_ = entry->timestamp;
    if (fromFrame > 0) {
      const AVIndexEntry* previous = avformat_index_get_entry(st, static_cast<int>(fromFrame - 1));
      if (previous) step_ = entry->timestamp - previous->timestamp;
    } else if (const AVIndexEntry* following = avformat_index_get_entry(st, 1)) {
      step_ = following->timestamp - entry->timestamp;
    }
  }

  std::optional<CodedPicture> next() override {
    if (error_) return std::nullopt;
    for (;;) {
      const int r = av_read_frame(input_.get(), packet_.get());
      // A file that ends before its index does was cut short.
      if (r == AVERROR_EOF && endedEarly(input_->streams[stream_], lastDts_)) return failed(errorText(r));
      if (r == AVERROR_EOF) return std::nullopt;
      if (r < 0) return failed(errorText(r));
      if (packet_->stream_index != stream_ || packet_->dts < expectedDts_) {
        av_packet_unref(packet_.get());  // another track, or before the position (a seek that fell short)
        continue;
      }
      // Pictures come evenly spaced and in order, each shown when decoded;
      // anything else is no stream to copy.
      if (packet_->flags & AV_PKT_FLAG_CORRUPT) {  // the last, partial packet of a cut file
        av_packet_unref(packet_.get());
        return failed(errorText(AVERROR_EOF));
      }
      if (packet_->dts != expectedDts_ || packet_->pts != packet_->dts) {
        av_packet_unref(packet_.get());
        return failed("its pictures are not evenly spaced");
      }
      lastDts_ = packet_->dts;
      CodedPicture picture;
      picture.frame = frame_++;
      picture.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      const bool ok = lengthPrefixedToAnnexB(packet_->data, static_cast<size_t>(packet_->size), picture.annexB);
      av_packet_unref(packet_.get());
      if (!ok) return failed(errorText(AVERROR_INVALIDDATA));
      expectedDts_ += step_;
      return picture;
    }
  }

  std::optional<std::string> error() const override { return error_; }

 private:
  std::optional<CodedPicture> failed(const std::string& text) {
    error_ = text;
    return std::nullopt;
  }

  InputPtr input_;
  PacketPtr packet_;
  int stream_ = -1;
  int64_t frame_ = 0;
  int64_t step_ = 0;
  int64_t expectedDts_ = 0;
  int64_t lastDts_ = AV_NOPTS_VALUE;
  std::optional<std::string> error_;
};

std::optional<H264CopyPlan> plan(const std::string& path, MediaTime start, int64_t frames, int fps,
                                 int64_t maxKeyInterval) {
  if (frames <= 0 || !start.isValid() || start.value < 0 || start.timescale <= 0) return std::nullopt;
  InputPtr input = openMovieInput(path);
  const int index = firstVideoStream(input.get());
  if (index < 0) return std::nullopt;
  AVStream* stream = input->streams[index];
  const AVCodecParameters* par = stream->codecpar;
  if (par->codec_id != AV_CODEC_ID_H264 || par->video_delay != 0 || par->width <= 0 || par->height <= 0)
    return std::nullopt;
  // High profile, as the sequence parameter set's profile_idc says (the
  // header alone does not give it to the stream's parameters).
  const std::optional<H264Configuration> config = parseAvcConfiguration(par->extradata, par->extradata_size);
  if (!config || config->lengthSize != 4 || config->sets.sps.empty() || config->sets.pps.empty() ||
      config->sets.sps.front().size() < 2 || config->sets.sps.front()[1] != kHighProfile)
    return std::nullopt;

  // Every picture at exactly n/fps, one after the other, key frames no
  // further apart than the take writer puts them.
  const int64_t step = ticksPerFrame(stream, fps);
  const int count = avformat_index_get_entries_count(stream);
  if (step == 0 || count <= 0) return std::nullopt;
  std::vector<int64_t> keys;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(stream, i);
    if (!e || e->timestamp != i * step || e->size <= 0) return std::nullopt;
    if (e->flags & AVINDEX_KEYFRAME) {
      if ((keys.empty() && i != 0) || (!keys.empty() && i - keys.back() > maxKeyInterval)) return std::nullopt;
      keys.push_back(i);
    }
  }
  if (keys.empty() || count - keys.back() > maxKeyInterval) return std::nullopt;

  // Output frame k shows the newest picture not after start + k/fps.
  const int64_t first = av_rescale_rnd(start.value, fps, start.timescale, AV_ROUND_DOWN);
  const int64_t last = first + frames - 1;
  if (last >= count) return std::nullopt;  // the pictures end before the cut does: the last one is shown on
  // The copy starts at the first key frame of the cut that is an IDR
  // picture. The frames before it are encoded again, with one IDR picture
  // only, their first (the writer's encoder makes no key frames at scene
  // cuts, and they are fewer than a key frame interval); when that is the
  // only frame before the copy, the two IDR pictures in a row must differ in
  // idr_pic_id, or a strict decoder takes them for one picture. x264 numbers
  // its first IDR picture 0.
  const std::vector<uint8_t>& sps = config->sets.sps.front();
  for (int64_t key : keys) {
    if (key < first) continue;
    if (key > last || key - first >= maxKeyInterval) return std::nullopt;  // nothing to copy
    FFmpegCodedVideo probe(path, key);
    const std::optional<CodedPicture> picture = probe.next();
    if (!picture || !picture->key || picture->frame != key ||
        !isIdrPicture(picture->annexB.data(), picture->annexB.size()))
      continue;
    if (key - first == 1 && idrPictureId(picture->annexB.data(), picture->annexB.size(), sps).value_or(0) == 0)
      continue;
    H264CopyPlan p;
    p.width = par->width;
    p.height = par->height;
    p.configuration.assign(par->extradata, par->extradata + par->extradata_size);
    p.firstFrame = first;
    p.headFrames = key - first;
    return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<H264CopyPlan> ffmpeg::planH264Copy(const std::string& path, MediaTime start, int64_t frames, int fps,
                                                 int64_t maxKeyInterval) {
  try {
    return plan(path, start, frames, fps, maxKeyInterval);
  } catch (const std::exception&) {
    return std::nullopt;  // a movie that cannot be read this way goes the decoding way, which says why
  }
}

std::unique_ptr<CodedVideoSource> ffmpeg::openCodedVideo(const std::string& path, int64_t fromFrame) {
  return std::make_unique<FFmpegCodedVideo>(path, fromFrame);
}

}  // namespace vorn
