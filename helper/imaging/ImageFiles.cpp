#include "imaging/ImageFiles.hpp"

#include "MovieAsset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include <libexif/exif-data.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "MediaModule.hpp"
#include "ThreadName.hpp"
#include "vorn/core/Errors.hpp"
#include "vorn/core/Rounding.hpp"

namespace vorn {

namespace {

// A decoded picture larger than this many pixels is refused rather than
// decoded: a desktop picture has no business being bigger (16K x 16K is far
// beyond any screen), and a crafted file must not make us allocate gigabytes.
constexpr int64_t kMaxDecodedPixels = 16384LL * 16384LL;

// Picture files read whole into memory for the JPEG decoder; larger ones are
// not desktop pictures.
constexpr int64_t kMaxJpegFileBytes = 512LL * 1024 * 1024;

[[noreturn]] void couldNotWrite(const std::string& path) { throw HelperError("Could not write " + path); }

void checkWritable(const StillImage& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < image.bytesPerRow() * static_cast<size_t>(image.height))
    couldNotWrite(path);
}

void makeParentDirectory(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);  // throws filesystem_error
}

// Writes `size` bytes to `path` in full, or removes what it began.
bool writeFileBytes(const std::string& path, const unsigned char* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

struct TjBuffer {
  unsigned char* p = nullptr;
  ~TjBuffer() {
    if (p) tjFree(p);
  }
};

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<unsigned char>> readWholeFile(const std::string& path, int64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > limit) {
    ::close(fd);
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

bool looksLikeJpeg(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The EXIF orientation of a JPEG (1 when it has none).
int exifOrientation(const std::vector<unsigned char>& bytes) {
  ExifData* data = exif_data_new_from_data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  if (!data) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION)) {
    if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1)
      orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
  }
  exif_data_unref(data);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Resizes packed RGBA to exactly dstW x dstH (only ever shrinking here).
std::optional<StillImage> resizeRGBA(const uint8_t* src, int srcW, int srcH, int srcStride, int dstW, int dstH) {
  StillImage out;
  out.width = dstW;
  out.height = dstH;
  out.rgba.resize(out.bytesPerRow() * static_cast<size_t>(dstH));
  if (srcW == dstW && srcH == dstH) {
    for (int y = 0; y < dstH; ++y)
      std::memcpy(out.rgba.data() + out.bytesPerRow() * static_cast<size_t>(y),
                  src + static_cast<size_t>(srcStride) * static_cast<size_t>(y), out.bytesPerRow());
    return out;
  }
  // Area averaging keeps fine detail of a large reduction from aliasing.
  SwsContext* sws = sws_getContext(srcW, srcH, AV_PIX_FMT_RGBA, dstW, dstH, AV_PIX_FMT_RGBA,
                                   SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) return std::nullopt;
  const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
  const int srcStrides[4] = {srcStride, 0, 0, 0};
  uint8_t* dstPlanes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(out.bytesPerRow()), 0, 0, 0};
  int rows = sws_scale(sws, srcPlanes, srcStrides, 0, srcH, dstPlanes, dstStrides);
  sws_freeContext(sws);
  if (rows != dstH) return std::nullopt;
  return out;
}

std::optional<StillImage> decodeJpeg(const std::vector<unsigned char>& bytes, int64_t maxSide) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return std::nullopt;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                          &colorspace) != 0)
    return std::nullopt;
  if (width <= 0 || height <= 0) return std::nullopt;

  PixelSize target = boundedSize(width, height, maxSide);
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  std::vector<ScaleFactor> offered;
  for (int i = 0; factors && i < count; ++i) offered.push_back({factors[i].num, factors[i].denom});
  ScaleFactor factor = chooseJpegScale(width, height, target.w, target.h, offered);
  int64_t decodedW = scaledDimension(width, factor);
  int64_t decodedH = scaledDimension(height, factor);
  if (decodedW * decodedH > kMaxDecodedPixels) return std::nullopt;

  std::vector<uint8_t> decoded(static_cast<size_t>(decodedW * decodedH * 4));
  int pitch = static_cast<int>(decodedW * 4);
  // A damaged tail still gives the rows before it; libjpeg reports that as a
  // warning, which is good enough for a desktop picture.
  if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), decoded.data(),
                    static_cast<int>(decodedW), pitch, static_cast<int>(decodedH), TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(tj.h) != TJERR_WARNING)
    return std::nullopt;

  auto image = resizeRGBA(decoded.data(), static_cast<int>(decodedW), static_cast<int>(decodedH), pitch,
                          static_cast<int>(target.w), static_cast<int>(target.h));
  if (!image) return std::nullopt;
  return orientImage(std::move(*image), exifOrientation(bytes));
}

// PNG through libpng's simplified reader, which turns every PNG colour type
// and depth into 8-bit RGBA.
std::optional<StillImage> decodePng(const std::string& path, int64_t maxSide) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  struct Release {
    png_image* p;
    ~Release() { png_image_free(p); }
  } release{&png};
  if (png.width == 0 || png.height == 0 || static_cast<int64_t>(png.width) * png.height > kMaxDecodedPixels)
    return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  const int stride = static_cast<int>(PNG_IMAGE_ROW_STRIDE(png));
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, decoded.data(), stride, nullptr)) return std::nullopt;
  const int w = static_cast<int>(png.width), h = static_cast<int>(png.height);
  PixelSize target = boundedSize(w, h, maxSide);
  return resizeRGBA(decoded.data(), w, h, stride, static_cast<int>(target.w), static_cast<int>(target.h));
}

}  // namespace

namespace {

bool isOpaque(const StillImage& image) {
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  const uint8_t* pixel = image.rgba.data();
  for (size_t i = 0; i < count; ++i)
    if (pixel[i * 4 + 3] != 0xFF) return false;
  return true;
}

// A PNG's picture data is one zlib stream. The rows are cut into bands, one
// per core, each filtered and deflated by a thread of its own as a raw
// deflate stream that ends on a byte boundary (a sync flush; the last band
// ends the stream), and the bands are joined behind one zlib header with
// their checksums combined: a 1920x1080 frame of a recording on 8 cores is
// written in about a third of the time of libpng's one stream, and its file
// is no larger (each band starts without the window of the rows before it,
// which costs a few hundred bytes).
constexpr int kPngBandRows = 64;  // fewer rows are not worth a thread

// zlib's fastest level with the "sub" filter (each byte less the byte of the
// same colour to its left) wrote a 1920x1080 frame of a recording in about a
// quarter of the time of libpng's own fast mode (level 3, no filter), and
// smaller.
constexpr int kPngLevel = 1;
constexpr uint8_t kPngFilterSub = 1;

struct PngBand {
  int firstRow = 0, endRow = 0;
  bool last = false;
  std::vector<uint8_t> deflated;
  uLong adler = 0;
  uLong length = 0;  // filtered bytes the band holds
  bool ok = false;
};

bool deflateBand(const StillImage& image, int channels, PngBand& band) {
  const size_t width = static_cast<size_t>(image.width);
  const size_t rowBytes = 1 + width * static_cast<size_t>(channels);
  std::vector<uint8_t> filtered(rowBytes * static_cast<size_t>(band.endRow - band.firstRow));
  for (int y = band.firstRow; y < band.endRow; ++y) {
    const uint8_t* src = image.rgba.data() + static_cast<size_t>(y) * image.bytesPerRow();
    uint8_t* out = filtered.data() + static_cast<size_t>(y - band.firstRow) * rowBytes;
    *out++ = kPngFilterSub;
    for (int c = 0; c < channels; ++c) out[c] = src[c];
    for (size_t x = 1; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        out[x * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
            static_cast<uint8_t>(src[x * 4 + static_cast<size_t>(c)] - src[(x - 1) * 4 + static_cast<size_t>(c)]);
  }
  band.length = static_cast<uLong>(filtered.size());
  band.adler = adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));

  z_stream z{};
  if (deflateInit2(&z, kPngLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // The bound covers the stream's end; a sync flush adds at most its empty
  // stored block.
  band.deflated.resize(deflateBound(&z, band.length) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = band.deflated.data();
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int flush = band.last ? Z_FINISH : Z_SYNC_FLUSH;
  const int r = deflate(&z, flush);
  const bool done = band.last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  band.deflated.resize(band.deflated.size() - z.avail_out);
  deflateEnd(&z);
  return done;
}

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
  putBE32(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  putBE32(out, static_cast<uint32_t>(crc));
}

// The whole PNG file, or nothing when zlib fails.
std::optional<std::vector<uint8_t>> encodePng(const StillImage& image) {
  // A picture with no transparency (every movie frame and screen capture) is
  // written as RGB: the same picture in three quarters of the bytes.
  const bool opaque = isOpaque(image);
  const int channels = opaque ? 3 : 4;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int count = std::clamp(image.height / kPngBandRows, 1, cores);
  std::vector<PngBand> bands(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    PngBand& band = bands[static_cast<size_t>(i)];
    band.firstRow = static_cast<int>(static_cast<int64_t>(image.height) * i / count);
    band.endRow = static_cast<int>(static_cast<int64_t>(image.height) * (i + 1) / count);
    band.last = i == count - 1;
  }
  auto work = [&](PngBand& band) {
    try {
      band.ok = deflateBand(image, channels, band);
    } catch (const std::bad_alloc&) {
      band.ok = false;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < bands.size(); ++i)
      helpers.emplace_back([&work, &band = bands[i]] {
        nameThisThread("vorn.png");
        work(band);
      });
    work(bands.front());
  }

  std::vector<uint8_t> stream{0x78, 0x01};  // deflate, 32 KiB window, fastest level
  uLong adler = bands.front().adler;
  for (size_t i = 0; i < bands.size(); ++i) {
    const PngBand& band = bands[i];
    if (!band.ok) return std::nullopt;
    if (i > 0) adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    stream.insert(stream.end(), band.deflated.begin(), band.deflated.end());
  }
  putBE32(stream, static_cast<uint32_t>(adler));

  std::vector<uint8_t> header;
  putBE32(header, static_cast<uint32_t>(image.width));
  putBE32(header, static_cast<uint32_t>(image.height));
  // 8 bits, RGB or RGBA, deflate, adaptive filtering, no interlace
  header.insert(header.end(), {8, static_cast<uint8_t>(opaque ? 2 : 6), 0, 0, 0});

  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  file.reserve(stream.size() + 64);
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", stream);
  putChunk(file, "IEND", {});
  return file;
}

}  // namespace

void writePNG(const StillImage& image, const std::string& path) {
  makeParentDirectory(path);
  checkWritable(image, path);
  const auto file = encodePng(image);
  if (!file || !writeFileBytes(path, file->data(), file->size())) couldNotWrite(path);
}

void writeJPEG(const StillImage& image, const std::string& path) {
  makeParentDirectory(path);
  checkWritable(image, path);
  TjHandle tj(tjInitCompress());
  if (!tj.h) couldNotWrite(path);
  TjBuffer buffer;
  unsigned long size = 0;
  if (tjCompress2(tj.h, image.rgba.data(), image.width, static_cast<int>(image.bytesPerRow()), image.height,
                  TJPF_RGBA, &buffer.p, &size, TJSAMP_420, kJpegQuality, 0) != 0)
    couldNotWrite(path);
  if (!writeFileBytes(path, buffer.p, size)) couldNotWrite(path);
}

std::optional<StillImage> decodeStill(const std::string& path, int64_t maxSide) {
  try {
    if (!isRegularFile(path)) return std::nullopt;
    // JPEG, the usual desktop picture, takes the reduced decode.
    {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      unsigned char head[8] = {};
      ssize_t n = ::read(fd, head, sizeof head);
      ::close(fd);
      if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        auto bytes = readWholeFile(path, kMaxJpegFileBytes);
        if (!bytes || !looksLikeJpeg(*bytes)) return std::nullopt;
        if (auto image = decodeJpeg(*bytes, maxSide)) return image;
        // libjpeg-turbo's fast path has no CMYK to RGBA; FFmpeg's decoder does.
      } else if (n == 8 && png_sig_cmp(head, 0, 8) == 0) {
        return decodePng(path, maxSide);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;  // allocation failures included: no picture, never an error
  }
  // Other formats go through FFmpeg's image decoders, in the media module;
  // only a module that cannot be loaded is an error here.
  return mediaModule().decodePicture(path, maxSide);
}

int64_t scaledDimension(int64_t dimension, ScaleFactor factor) {
  if (factor.denom <= 0) return dimension;
  return (dimension * factor.num + factor.denom - 1) / factor.denom;
}

ScaleFactor chooseJpegScale(int64_t width, int64_t height, int64_t targetW, int64_t targetH,
                            const std::vector<ScaleFactor>& offered) {
  ScaleFactor best{1, 1};
  for (const ScaleFactor& f : offered) {
    if (f.num <= 0 || f.denom <= 0 || f.num >= f.denom) continue;  // only reductions
    if (scaledDimension(width, f) < targetW || scaledDimension(height, f) < targetH) continue;
    // Smaller factor: f.num / f.denom < best.num / best.denom.
    if (static_cast<int64_t>(f.num) * best.denom < static_cast<int64_t>(best.num) * f.denom) best = f;
  }
  return best;
}

StillImage orientImage(StillImage image, int exifOrientation) {
  // EXIF's eight orientations as a mirror (left to right, first) and
  // clockwise quarter turns, so that one function turns every picture.
  static constexpr PictureTurn kTurns[9] = {{},       {},       {0, true}, {2, false}, {2, true},
                                            {3, true}, {1, false}, {1, true}, {3, false}};
  if (exifOrientation < 2 || exifOrientation > 8) return image;
  return turnPicture(std::move(image), kTurns[exifOrientation]);
}

}  // namespace vorn
