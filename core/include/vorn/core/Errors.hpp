#pragma once
// The two kinds of failure the helper knows: its own, carrying a finished
// message for a person, and a platform component's, passed up unchanged.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn {

/// A failure of the program's own; `description()` is the whole message.
class HelperError : public std::runtime_error {
 public:
  explicit HelperError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

/// A failure reported by a platform component (X server, FFmpeg, PulseAudio, …).
/// `domain` names the component, `code` is its own error number, and
/// `localizedDescription` is the component's text for it.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string domain, int64_t code, const std::string& localizedDescription)
      : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code) {}
  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  std::string domain_;
  int64_t code_;
};

/// The text printed for any error: a HelperError's description, a platform
/// error's own text, or whatever the exception says of itself.
inline std::string describe(const std::exception& e) { return e.what(); }

}  // namespace vorn
