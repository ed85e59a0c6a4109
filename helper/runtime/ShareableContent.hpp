#pragma once
// The one way the helper lists what can be captured: bounded in time, under
// the capture lock, with failures worded for the person using the app.
#include "ScreenCaptureService.hpp"

namespace vorn::ScreenAccess {

/// The label of the listing, also the first words of its messages.
inline constexpr const char* kListingLabel = "Listing what is on screen";

/// The displays, windows and applications the capture service offers, with
/// desktop windows left out and only on-screen windows when `onScreenOnly`.
/// Holds the capture lock (nested in any hold of the caller) for the
/// listing. Throws HelperError with the text of `explain` on any failure,
/// the time limit of `timeoutSeconds` included.
ShareableContent shareableContent(bool onScreenOnly, double timeoutSeconds);

}  // namespace vorn::ScreenAccess
