#include "x11/X11Keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <unordered_map>

namespace vorn::x11 {

int64_t namedKeyCode(xkb_keysym_t keysym) {
  static const std::unordered_map<xkb_keysym_t, int64_t> codes = {
      {XKB_KEY_Return, 36}, {XKB_KEY_KP_Enter, 76}, {XKB_KEY_Tab, 48},      {XKB_KEY_ISO_Left_Tab, 48},
      {XKB_KEY_Escape, 53}, {XKB_KEY_BackSpace, 51}, {XKB_KEY_Delete, 117}, {XKB_KEY_Left, 123},
      {XKB_KEY_Right, 124}, {XKB_KEY_Down, 125},    {XKB_KEY_Up, 126},      {XKB_KEY_Home, 115},
      {XKB_KEY_End, 119},   {XKB_KEY_Prior, 116},   {XKB_KEY_Next, 121},    {XKB_KEY_space, 49},
      {XKB_KEY_F1, 122},    {XKB_KEY_F2, 120},      {XKB_KEY_F3, 99},       {XKB_KEY_F4, 118},
      {XKB_KEY_F5, 96},     {XKB_KEY_F6, 97},       {XKB_KEY_F7, 98},       {XKB_KEY_F8, 100},
      {XKB_KEY_F9, 101},    {XKB_KEY_F10, 109},     {XKB_KEY_F11, 103},     {XKB_KEY_F12, 111},
  };
  auto it = codes.find(keysym);
  return it == codes.end() ? kUnnamedKeyCode : it->second;
}

KeyModifiers modifiersOfState(uint16_t state) {
  KeyModifiers mods;
  mods.shift = (state & 0x01) != 0;    // ShiftMask
  mods.control = (state & 0x04) != 0;  // ControlMask
  mods.alt = (state & 0x08) != 0;      // Mod1Mask
  mods.command = (state & 0x40) != 0;  // Mod4Mask: Super
  return mods;
}

xkb_keymap* KeyTranslator::keymapFromNames(const char* layout, const char* variant) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return nullptr;
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  return keymap;
}

KeyTranslator::KeyTranslator(xkb_keymap* keymap)
    : keymap_(keymap), withMods_(xkb_state_new(keymap)), withoutMods_(xkb_state_new(keymap)) {}

KeyTranslator::~KeyTranslator() {
  xkb_state_unref(withMods_);
  xkb_state_unref(withoutMods_);
  xkb_keymap_unref(keymap_);
}

std::optional<std::string> KeyTranslator::typed(xkb_state* state, xkb_keycode_t keycode) const {
  char buffer[64];
  const int n = xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

KeyPress KeyTranslator::translate(uint8_t keycode, uint16_t state, uint64_t hostNs) {
  KeyPress press;
  press.hostNs = hostNs;
  press.modifiers = modifiersOfState(state);
  const xkb_layout_index_t group = (state >> 13) & 0x3;
  // The event's state is what was held before this key: the server's view,
  // so no locally tracked state can drift from it.
  xkb_state_update_mask(withMods_, state & 0xff, 0, 0, 0, 0, group);
  xkb_state_update_mask(withoutMods_, 0, 0, 0, 0, 0, group);
  const xkb_keysym_t keysym = xkb_state_key_get_one_sym(withoutMods_, keycode);
  press.code = namedKeyCode(keysym);
  press.characters = typed(withMods_, keycode);
  press.charactersIgnoringModifiers = typed(withoutMods_, keycode);
  if (press.code == kUnnamedKeyCode && !press.characters && !press.charactersIgnoringModifiers) {
    // A function key without a name of ours (F13, Help, media keys): a
    // private-use character stands for it, which the key naming drops.
    press.characters = press.charactersIgnoringModifiers = std::string("\xEF\x9C\x80");  // U+F700
  }
  return press;
}

int64_t ClickCounter::press(PointerButton button, int x, int y, uint32_t timeMs) {
  Last& last = last_[button == PointerButton::left ? 0 : 1];
  const bool again = last.seen && lastButton_ == button && static_cast<uint32_t>(timeMs - last.timeMs) <= kDoubleClickMs &&
                     std::abs(x - last.x) <= kDoubleClickDistance && std::abs(y - last.y) <= kDoubleClickDistance;
  last.count = again ? last.count + 1 : 1;
  last.seen = true;
  last.x = x;
  last.y = y;
  last.timeMs = timeMs;
  lastButton_ = button;
  return last.count;
}

int64_t ClickCounter::release(PointerButton button) const {
  const Last& last = last_[button == PointerButton::left ? 0 : 1];
  return last.seen ? last.count : 1;
}

}  // namespace vorn::x11
