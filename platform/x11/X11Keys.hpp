#pragma once
// Key presses as the input tap reports them: the X keysym's place in the
// named-key numbering, and the characters a key types with and without its
// modifiers in the keyboard layout in use (xkbcommon), dead keys and other
// compose sequences included; plus the pointer's click counting and which
// drags are tapped. Kept apart from the tap's connection so that they can be
// tested without a server.
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "InputTap.hpp"

namespace vorn::x11 {

/// The named-key code of a keysym (Return 36, KP_Enter 76, Tab 48, …, F12
/// 111), or kUnnamedKeyCode.
int64_t namedKeyCode(xkb_keysym_t keysym);

/// The modifiers held in a core event's state (Super is "command", Mod1 Alt).
KeyModifiers modifiersOfState(uint16_t state);

/// The compose table of the user's locale (LC_ALL, LC_CTYPE, LANG, as
/// applications pick theirs; the user's ~/.XCompose first), falling back to
/// the C locale's; null when there is none. The caller owns the reference.
xkb_compose_table* localeComposeTable();

/// A compose table from the text of a Compose file, or null; for tests.
xkb_compose_table* composeTableFromText(const std::string& text);

/// Turns key codes into KeyPress fields with one keymap. Not thread-safe:
/// one per tap thread.
class KeyTranslator {
 public:
  /// Takes the keymap over (it must not be null); keeps a reference of
  /// `compose` when given: keys then type what its sequences make of them
  /// (a dead key types nothing, the key after it the composed character).
  explicit KeyTranslator(xkb_keymap* keymap, xkb_compose_table* compose = nullptr);
  ~KeyTranslator();
  KeyTranslator(const KeyTranslator&) = delete;
  KeyTranslator& operator=(const KeyTranslator&) = delete;

  /// A keymap compiled from RMLVO names (empty names take the defaults), or
  /// null; for tests and servers without XKB.
  static xkb_keymap* keymapFromNames(const char* layout, const char* variant = nullptr);

  /// The press of `keycode` with the core event state `state` (modifiers in
  /// the low byte, the layout group in bits 13 and 14).
  KeyPress translate(uint8_t keycode, uint16_t state, uint64_t hostNs);

 private:
  std::optional<std::string> typed(xkb_state* state, xkb_keycode_t keycode) const;
  void compose(KeyPress& press, xkb_keysym_t keysym, bool shortcut);
  std::string spacingForms() const;

  xkb_keymap* keymap_;
  xkb_state* withMods_;
  xkb_state* asTyped_;  // without the shortcut modifiers: what the key acts as
  xkb_state* withoutMods_;
  /// The real modifiers that the level-three shift (AltGr) sets; reported
  /// as Alt, the key that picks the third level on the other platform.
  xkb_mod_mask_t levelThree_ = 0;
  xkb_compose_state* compose_ = nullptr;
  xkb_compose_state* scratch_ = nullptr;  // for the spacing forms of dead keys
  std::array<xkb_keysym_t, 8> pending_{};  // the keysyms of the sequence under way
  size_t pendingCount_ = 0;
};

/// Which pointer motions are tapped: those with no button held or with the
/// left or right button held. Only those two buttons are tapped, so a drag
/// with only other buttons held (middle, back, forward) is not either. Fed
/// with every button press and release.
class DragFilter {
 public:
  void press(uint8_t button);
  void release(uint8_t button);
  /// Whether a motion with the core event state `state` is tapped.
  bool tapped(uint16_t state) const;

 private:
  std::bitset<256> held_;  // buttons above 7, whose state has no mask bit
};

/// Counts presses into clicks: a press of the same button within the
/// double-click time and a few pixels of the last one counts one up.
class ClickCounter {
 public:
  static constexpr uint32_t kDoubleClickMs = 400;  // GTK's and most desktops' default
  static constexpr int kDoubleClickDistance = 5;   // pixels each way

  /// The press's count; `timeMs` is the server's event time (it wraps).
  int64_t press(PointerButton button, int x, int y, uint32_t timeMs);
  /// The count a release carries: its press's.
  int64_t release(PointerButton button) const;

 private:
  struct Last {
    bool seen = false;
    int x = 0, y = 0;
    uint32_t timeMs = 0;
    int64_t count = 0;
  };
  Last last_[2];
  PointerButton lastButton_ = PointerButton::left;
};

}  // namespace vorn::x11
