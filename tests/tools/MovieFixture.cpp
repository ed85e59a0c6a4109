// movie_fixture: makes and inspects the tests' small movies from scripts.
//   movie_fixture make <out.mp4> [--size WxH] [--fps N] [--frames N] [--gop N]
//                 [--bframes N] [--rotate DEG] [--audio NAME:CHANNELS[:RATE]]...
//                 [--audio-seconds S] [--times T0,T1,...] [--no-video]
//                 [--encoder NAME]   (libx264, libx265, mpeg4, libvpx-vp9, mjpeg, prores_ks; .mov for ProRes)
//   movie_fixture inspect <file>   one JSON line: container, streams, frames, audio
//   movie_fixture png <file.png>   one JSON line: width, height, shown index
//   movie_fixture take <in> <out.mp4> [fps]   the pictures of <in>, one a frame,
//                 written again as a take's screen.mp4 is (at 30 fps unless
//                 told): through the take writer's real-time H.264 input, in fragments
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "MovieReader.hpp"
#include "MovieTestSupport.hpp"
#include "MovieWriter.hpp"
#include "vorn/core/Json.hpp"
#include "vorn/core/VideoSettings.hpp"

using namespace vorn::test;
using vorn::Json;

namespace {

int usage() {
  std::cerr << "usage: movie_fixture make <out.mp4> [options] | inspect <file> | png <file.png>\n";
  return 2;
}

std::vector<double> parseList(const std::string& text) {
  std::vector<double> values;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) values.push_back(std::stod(item));
  return values;
}

int make(int argc, char** argv) {
  MovieSpec recipe;
  const std::string out = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--size") {
      const std::string v = next();
      recipe.width = std::stoi(v.substr(0, v.find('x')));
      recipe.height = std::stoi(v.substr(v.find('x') + 1));
    } else if (a == "--fps") recipe.fps = std::stoi(next());
    else if (a == "--frames") recipe.frames = std::stoll(next());
    else if (a == "--gop") recipe.gop = std::stoi(next());
    else if (a == "--bframes") recipe.bFrames = std::stoi(next());
    else if (a == "--rotate") recipe.rotationDegrees = std::stod(next());
    else if (a == "--audio-seconds") recipe.audioSeconds = std::stod(next());
    else if (a == "--times") recipe.frameTimesS = parseList(next());
    else if (a == "--no-video") recipe.video = false;
    else if (a == "--encoder") recipe.videoEncoder = next();
    else if (a == "--audio") {
      const std::string v = next();
      AudioTrackSpec t;
      const auto c1 = v.find(':');
      t.name = v.substr(0, c1);
      if (c1 != std::string::npos) {
        const auto c2 = v.find(':', c1 + 1);
        t.channels = std::stoi(v.substr(c1 + 1, c2 - c1 - 1));
        if (c2 != std::string::npos) t.sampleRate = std::stoi(v.substr(c2 + 1));
      }
      recipe.audio.push_back(t);
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
  makeMovie(out, recipe);
  return 0;
}

int inspect(const std::string& path) {
  const MovieInfo info = probeMovie(path);
  Json streams = Json::array();
  int audioOrdinal = 0;
  Json audio = Json::array();
  for (const auto& s : info.streams) {
    streams.push_back(Json{{"type", s.type},           {"codec", s.codec},
                           {"handler", s.handlerName}, {"profile", s.profile},
                           {"width", s.width},         {"height", s.height},
                           {"sampleRate", s.sampleRate}, {"channels", s.channels},
                           {"bitRate", s.bitRate},     {"rotation", s.rotationDegrees},
                           {"primaries", s.colorPrimaries}, {"transfer", s.colorTransfer},
                           {"matrix", s.colorSpace},   {"packets", s.packets}});
    if (s.type == "audio") {
      const DecodedAudio a = decodeAudio(path, audioOrdinal++);
      audio.push_back(Json{{"sampleRate", a.sampleRate}, {"channels", a.channels}, {"firstS", a.firstS},
                           {"samples", a.samples}, {"markers", a.markerOnsetsS}});
    }
  }
  Json result{{"durationS", info.durationS}, {"brands", info.brands},       {"faststart", info.moovBeforeMdat},
              {"fragmented", info.fragmented}, {"streams", streams}, {"audio", audio}};
  for (const auto& s : info.streams)
    if (s.type == "video") {
      const DecodedVideo v = decodeVideo(path);
      result["video"] = Json{{"width", v.width},         {"height", v.height},
                             {"times", v.timesS},        {"indices", v.indices},
                             {"keyFrames", v.keyFrames}, {"keyFramePositions", v.keyFrameIndices},
                             {"bFrames", v.bFrames}};
      break;
    }
  std::cout << result.dump() << "\n";
  return 0;
}

int take(const std::string& in, const std::string& out, int fps) {
  auto reader = vorn::makeMovieReader(in, vorn::MediaTime{0, 1}, vorn::MediaTime{24 * 3600, 1});
  vorn::VideoTrackOutput* video = reader->addVideoOutput(0);
  if (!reader->startReading()) throw std::runtime_error("cannot read " + in);
  const auto first = video->peekPicture();
  if (!first) throw std::runtime_error("no pictures in " + in);
  const int w = first->width(), h = first->height();
  auto writer = vorn::makeMovieWriter(out);
  writer->setMovieFragmentInterval(vorn::MediaTime{1, 1});
  vorn::VideoWriterInput* input =
      writer->addVideoInput(vorn::h264Settings(w, h, fps, vorn::Bitrate::screen(w, h, fps)), true);
  if (!input || !writer->startWriting()) throw std::runtime_error("cannot write " + out);
  int64_t k = 0;
  while (std::optional<vorn::VideoSample> sample = video->copyNextSample()) {
    vorn::PictureRef picture = input->makePicture();
    if (!picture || !sample->picture->copyToNV12(picture->mutableBase(0), picture->plane(0).bytesPerRow,
                                                 picture->mutableBase(1), picture->plane(1).bytesPerRow, w, h) ||
        !input->append(*picture, vorn::MediaTime{k++, fps}))
      throw std::runtime_error("cannot write picture " + std::to_string(k));
  }
  input->markAsFinished();
  writer->endSession(vorn::MediaTime{k, fps});
  writer->finishWriting();
  if (writer->status() != vorn::MovieWriterStatus::completed) throw std::runtime_error("cannot finish " + out);
  return 0;
}

int png(const std::string& path) {
  const PNGHeader h = readPNGHeader(path);
  const GrayImage g = readPNGGray(path);
  Json r{{"width", h.width}, {"height", h.height}, {"bitDepth", h.bitDepth}, {"colorType", h.colorType},
         {"index", readFrameIndex(g)}};
  for (int deg : {90, 180, 270}) r["index" + std::to_string(deg)] = readFrameIndex(rotateClockwise(g, 360 - deg));
  std::cout << r.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::string(argv[1]) == "make") return make(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "inspect") return inspect(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "png") return png(argv[2]);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "take")
      return take(argv[2], argv[3], argc == 5 ? std::stoi(argv[4]) : 30);
  } catch (const std::exception& e) {
    std::cerr << "movie_fixture: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
