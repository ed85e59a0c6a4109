#include "ffmpeg/Defragment.hpp"

#include <cstdio>
#include <memory>

#include "ffmpeg/MovieInput.hpp"

namespace vorn::ffmpeg {

namespace {

// The MP4 muxer moves the index to the front once all media is written
// (reading the file back and writing it again a little further on).
constexpr const char* kMovFlags = "+faststart";

std::optional<std::string> copyPackets(AVFormatContext* in, const std::string& url,
                                       const std::vector<FragmentedStream>& streams) {
  AVFormatContext* raw = nullptr;
  // The url names the local file for the muxer's own second pass as well.
  int r = avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str());
  if (r < 0 || !raw) return errorText(r < 0 ? r : AVERROR(ENOMEM));
  OutputPtr out(raw);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* source = in->streams[i];
    AVStream* copy = avformat_new_stream(out.get(), nullptr);
    if (!copy) return errorText(AVERROR(ENOMEM));
    r = avcodec_parameters_copy(copy->codecpar, source->codecpar);
    if (r < 0) return errorText(r);
    copy->codecpar->codec_tag = 0;
    copy->time_base = source->time_base;
    copy->avg_frame_rate = source->avg_frame_rate;
    copy->disposition = source->disposition;
    // The track's handler name ("mic", "system") is its metadata.
    av_dict_copy(&copy->metadata, source->metadata, 0);
  }
  r = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return errorText(r);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", kMovFlags, 0);
  r = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  if (r < 0) return errorText(r);

  // Each stream's packet is written once the next one of that stream is
  // read, which gives it its length.
  std::vector<PacketPtr> held;
  std::vector<bool> holding(in->nb_streams, false);
  for (unsigned i = 0; i < in->nb_streams; ++i) held.push_back(makePacket());
  auto write = [&](size_t index, int64_t endsAt) {
    AVPacket* packet = held[index].get();
    holding[index] = false;
    if (packet->duration <= 0 && packet->dts != AV_NOPTS_VALUE && endsAt > packet->dts)
      packet->duration = endsAt - packet->dts;
    av_packet_rescale_ts(packet, in->streams[index]->time_base, out->streams[index]->time_base);
    packet->pos = -1;
    return av_interleaved_write_frame(out.get(), packet);
  };
  PacketPtr packet = makePacket();
  while ((r = av_read_frame(in, packet.get())) >= 0) {
    const auto index = static_cast<size_t>(packet->stream_index);
    if (index >= held.size()) {
      av_packet_unref(packet.get());
      continue;
    }
    const int64_t shift = index < streams.size() ? streams[index].shift : 0;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    if (holding[index] && (r = write(index, packet->dts)) < 0) return errorText(r);
    av_packet_move_ref(held[index].get(), packet.get());
    holding[index] = true;
  }
  if (r != AVERROR_EOF) return errorText(r);
  for (size_t index = 0; index < held.size(); ++index) {
    if (!holding[index]) continue;
    const int64_t endsAt = index < streams.size() ? streams[index].end - streams[index].shift : AV_NOPTS_VALUE;
    if ((r = write(index, endsAt)) < 0) return errorText(r);
  }
  r = av_write_trailer(out.get());
  if (r < 0) return errorText(r);
  r = avio_closep(&out->pb);
  if (r < 0) return errorText(r);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> defragment(const std::string& from, const std::string& to,
                                      const std::vector<FragmentedStream>& streams) {
  std::optional<std::string> failure;
  try {
    InputPtr in = openMovieInput(from);
    failure = copyPackets(in.get(), "file:" + to, streams);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) std::remove(to.c_str());
  return failure;
}

}  // namespace vorn::ffmpeg
