#include "runtime/ScreenAccess.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "runtime/SerialQueue.hpp"

namespace vorn::ScreenAccess {

namespace {

const char* const kAdvice =
    "Screen Recording may be off for the app that runs vorn's recorder (in development this is Electron.app), or "
    "macOS's screen capture service is busy. Check System Settings > Privacy & Security > Screen & System Audio "
    "Recording, then try again.";

const char* const kPermissionRefused =
    "Screen Recording is not allowed for the app that runs vorn's recorder (in development this is Electron.app). "
    "Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the "
    "app.";

int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  if (seconds >= 9.2e18) return INT64_MAX;
  if (seconds <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(seconds);  // truncates toward zero
}

std::string typeName(const std::exception& error) {
  int status = 0;
  const char* mangled = typeid(error).name();
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}

}  // namespace

std::string timeoutMessage(const std::string& what, double seconds) {
  return what + " got no answer from macOS in " + std::to_string(wholeSeconds(seconds)) + " s. " + kAdvice;
}

bool shouldHang(const char* setting, const std::string& what) {
  if (!setting || setting[0] == '\0') return false;
  const std::string value(setting);
  return value == "1" || what.compare(0, value.size(), value) == 0;
}

std::string explain(const std::exception& error, const std::string& doing) {
  if (const auto* own = dynamic_cast<const HelperError*>(&error)) return own->description();
  std::string domain;
  int64_t code = 0;
  if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) {
    if (isCaptureError(*platform, CaptureErrorCode::userDeclined))
      return kPermissionRefused;
    domain = platform->domain();
    code = platform->code();
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    domain = system->code().category().name();
    code = system->code().value();
  } else {
    // Any other exception names itself by its type, with no code of its own.
    domain = typeName(error);
  }
  return doing + " failed: " + error.what() + " (" + domain + " " + std::to_string(code) + "). " + kAdvice;
}


}  // namespace vorn::ScreenAccess
