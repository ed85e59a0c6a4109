// Picture files of the formats other than JPEG and PNG, decoded through
// FFmpeg's image demuxers and decoders (in the media module).
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "ScreenCaptureService.hpp"
#include "ffmpeg/FfmpegFactories.hpp"
#include "vorn/core/Stills.hpp"

namespace vorn::ffmpeg {
namespace {

// A decoded picture larger than this many pixels is refused rather than
// decoded: a desktop picture has no business being bigger (16K x 16K is far
// beyond any screen), and a crafted file must not make us allocate gigabytes.
constexpr int64_t kMaxDecodedPixels = 16384LL * 16384LL;

std::optional<StillImage> decodeWithFfmpeg(const std::string& path, int64_t maxSide) {
  av_log_set_level(AV_LOG_QUIET);  // a file that is no picture is an answer here, not a message
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> fmtGuard(fmt, [](AVFormatContext* f) {
    avformat_close_input(&f);
  });
  // Only picture formats: the probe also accepts text and movie containers,
  // which are not desktop pictures.
  std::string demuxer = fmt->iformat && fmt->iformat->name ? fmt->iformat->name : "";
  bool isImageDemuxer = demuxer == "image2" || (demuxer.size() > 5 && demuxer.ends_with("_pipe"));
  if (!isImageDemuxer) return std::nullopt;
  if (avformat_find_stream_info(fmt, nullptr) < 0) return std::nullopt;
  int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                 [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return std::nullopt;
  ctx->thread_count = 0;  // the decoder's choice: pictures decode in slices where it can
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;

  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!pkt || !frame) return std::nullopt;
  bool got = false;
  while (!got && av_read_frame(fmt, pkt.get()) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(ctx.get(), pkt.get()) >= 0)
      got = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
    av_packet_unref(pkt.get());
  }
  if (!got && avcodec_send_packet(ctx.get(), nullptr) >= 0) got = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
  if (!got || frame->width <= 0 || frame->height <= 0) return std::nullopt;
  if (static_cast<int64_t>(frame->width) * frame->height > kMaxDecodedPixels) return std::nullopt;

  PixelSize target = boundedSize(frame->width, frame->height, maxSide);
  StillImage out;
  out.width = static_cast<int>(target.w);
  out.height = static_cast<int>(target.h);
  out.rgba.resize(out.bytesPerRow() * static_cast<size_t>(out.height));
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), out.width,
                                   out.height, AV_PIX_FMT_RGBA, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr,
                                   nullptr);
  if (!sws) return std::nullopt;
  uint8_t* dstPlanes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(out.bytesPerRow()), 0, 0, 0};
  int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dstPlanes, dstStrides);
  sws_freeContext(sws);
  if (rows != out.height) return std::nullopt;
  return out;
}

}  // namespace

std::optional<StillImage> decodePicture(const std::string& path, int64_t maxSide) {
  try {
    return decodeWithFfmpeg(path, maxSide);
  } catch (const std::exception&) {
    return std::nullopt;  // allocation failures included: no picture, never an error
  }
}

}  // namespace vorn::ffmpeg
