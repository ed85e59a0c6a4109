#pragma once
// Motion JPEG camera pictures decoded to B G R X through libjpeg-turbo, into
// one buffer made for the camera's size and reused for every picture.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  /// Decodes one picture that must be `width` × `height`; false when it is
  /// not a JPEG of that size or is broken (the picture is then dropped).
  bool decode(const uint8_t* jpeg, size_t size, int width, int height);
  const uint8_t* bgrx() const { return pixels_.data(); }
  int stride() const { return stride_; }

 private:
  void* handle_ = nullptr;
  std::vector<uint8_t> pixels_;
  int stride_ = 0;
};

}  // namespace vorn
