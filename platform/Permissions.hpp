#pragma once
// Where the privacy permissions come from on this platform. Linux has no
// permission records for these: each answer is what the component itself
// does when asked (the audio server accepts us or refuses, a camera device
// opens or refuses, the accessibility bus answers or not).
//
// Each call blocks until it has an answer, with short limits of its own where
// the component offers them; callers bound the whole call as well.
namespace vorn {

enum class Authorization { granted, denied, undetermined };

/// "granted", "denied" or "undetermined".
const char* authorizationWord(Authorization value);

/// The audio server (PulseAudio, or PipeWire's PulseAudio server): granted
/// when it accepts our connection and has a source that is not a monitor,
/// denied when it refuses access, undetermined when there is no server or no
/// such source.
Authorization microphoneAuthorization();

/// The video-capture devices (V4L2): granted when one opens, denied when
/// every one refuses access, undetermined when there is none.
Authorization cameraAuthorization();

/// What the accessibility check found: input and accessibility information
/// can be read (`trusted`); something said no (no accessibility bus, no X
/// server for us, no XInput 2 or RECORD: `notTrusted`); or a bus that is
/// there did not answer within the check's bound (`unanswered`), which on a
/// loaded desktop is no refusal.
enum class AccessibilityTrust { trusted, notTrusted, unanswered };

/// Whether input and accessibility information can be read: the session's
/// accessibility bus answers and the X server offers XInput 2 and RECORD. With
/// `startBus`, the session bus may start the accessibility bus on demand.
AccessibilityTrust accessibilityTrust(bool startBus);

/// The same, where only a sure yes counts.
inline bool accessibilityTrusted(bool startBus) { return accessibilityTrust(startBus) == AccessibilityTrust::trusted; }

}  // namespace vorn
