#include "runtime/ShareableContent.hpp"

#include "runtime/CaptureLock.hpp"
#include "runtime/ScreenAccess.hpp"

namespace vorn::ScreenAccess {

ShareableContent shareableContent(bool onScreenOnly, double timeoutSeconds) {
  CaptureLockHold hold;  // released on every way out, after the message is made
  try {
    return bounded<ShareableContent>(timeoutSeconds, kListingLabel, [onScreenOnly] {
      return screenCaptureService().shareableContent(onScreenOnly, onScreenOnly);
    });
  } catch (const std::exception& error) {
    throw HelperError(explain(error, kListingLabel));
  }
}

}  // namespace vorn::ScreenAccess
