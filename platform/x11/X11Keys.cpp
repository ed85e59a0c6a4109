#include "x11/X11Keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace vorn::x11 {

namespace {

// Core event state bits.
constexpr uint16_t kShift = 0x01;
constexpr uint16_t kControl = 0x04;
constexpr uint16_t kMod1 = 0x08;  // Alt
constexpr uint16_t kMod4 = 0x40;  // Super
/// The modifiers of shortcuts: they pick no level of a key and type no
/// text, as toolkits take them.
constexpr uint16_t kShortcutMods = kControl | kMod1 | kMod4;
constexpr uint16_t kButton1 = 0x100;
constexpr uint16_t kButton2 = 0x200;
constexpr uint16_t kButton3 = 0x400;

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

/// A context whose complaints (a locale without a Compose file, …) stay
/// off standard error, which carries the helper's own messages.
xkb_context* quietContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context) xkb_context_set_log_fn(context, quiet);
  return context;
}

struct ContextUnref {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

/// The real modifiers that pressing the key of `keysym` sets, from the
/// key's action in the keymap; 0 when no key has it.
xkb_mod_mask_t modifiersSetBy(xkb_keymap* keymap, xkb_keysym_t keysym) {
  xkb_state* state = xkb_state_new(keymap);
  if (!state) return 0;
  xkb_mod_mask_t mods = 0;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap) && !mods; ++key) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) != 1 || syms[0] != keysym) continue;
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    mods = xkb_state_serialize_mods(state, XKB_STATE_MODS_EFFECTIVE) & 0xff;  // the core state's eight
    xkb_state_update_key(state, key, XKB_KEY_UP);
  }
  xkb_state_unref(state);
  return mods;
}

}  // namespace

int64_t namedKeyCode(xkb_keysym_t keysym) {
  static const std::unordered_map<xkb_keysym_t, int64_t> codes = {
      {XKB_KEY_Return, 36}, {XKB_KEY_KP_Enter, 76}, {XKB_KEY_Tab, 48},      {XKB_KEY_ISO_Left_Tab, 48},
      {XKB_KEY_Escape, 53}, {XKB_KEY_BackSpace, 51}, {XKB_KEY_Delete, 117}, {XKB_KEY_Left, 123},
      {XKB_KEY_Right, 124}, {XKB_KEY_Down, 125},    {XKB_KEY_Up, 126},      {XKB_KEY_Home, 115},
      {XKB_KEY_End, 119},   {XKB_KEY_Prior, 116},   {XKB_KEY_Next, 121},    {XKB_KEY_space, 49},
      {XKB_KEY_F1, 122},    {XKB_KEY_F2, 120},      {XKB_KEY_F3, 99},       {XKB_KEY_F4, 118},
      {XKB_KEY_F5, 96},     {XKB_KEY_F6, 97},       {XKB_KEY_F7, 98},       {XKB_KEY_F8, 100},
      {XKB_KEY_F9, 101},    {XKB_KEY_F10, 109},     {XKB_KEY_F11, 103},     {XKB_KEY_F12, 111},
      // The keypad without NumLock acts as these keys.
      {XKB_KEY_KP_Tab, 48},   {XKB_KEY_KP_Delete, 117}, {XKB_KEY_KP_Left, 123}, {XKB_KEY_KP_Right, 124},
      {XKB_KEY_KP_Down, 125}, {XKB_KEY_KP_Up, 126},     {XKB_KEY_KP_Home, 115}, {XKB_KEY_KP_End, 119},
      {XKB_KEY_KP_Prior, 116}, {XKB_KEY_KP_Next, 121},
  };
  auto it = codes.find(keysym);
  return it == codes.end() ? kUnnamedKeyCode : it->second;
}

KeyModifiers modifiersOfState(uint16_t state) {
  KeyModifiers mods;
  mods.shift = (state & kShift) != 0;
  mods.control = (state & kControl) != 0;
  mods.alt = (state & kMod1) != 0;
  mods.command = (state & kMod4) != 0;  // Super
  return mods;
}

xkb_compose_table* localeComposeTable() {
  std::unique_ptr<xkb_context, ContextUnref> context(quietContext());
  if (!context) return nullptr;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale && *locale) break;
  }
  if (!locale || !*locale) locale = "C";
  xkb_compose_table* table = xkb_compose_table_new_from_locale(context.get(), locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (!table) table = xkb_compose_table_new_from_locale(context.get(), "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  return table;
}

xkb_compose_table* composeTableFromText(const std::string& text) {
  std::unique_ptr<xkb_context, ContextUnref> context(quietContext());
  if (!context) return nullptr;
  return xkb_compose_table_new_from_buffer(context.get(), text.data(), text.size(), "C", XKB_COMPOSE_FORMAT_TEXT_V1,
                                           XKB_COMPOSE_COMPILE_NO_FLAGS);
}

xkb_keymap* KeyTranslator::keymapFromNames(const char* layout, const char* variant) {
  std::unique_ptr<xkb_context, ContextUnref> context(quietContext());
  if (!context) return nullptr;
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  return xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

KeyTranslator::KeyTranslator(xkb_keymap* keymap, xkb_compose_table* compose)
    : keymap_(keymap),
      withMods_(xkb_state_new(keymap)),
      asTyped_(xkb_state_new(keymap)),
      withoutMods_(xkb_state_new(keymap)),
      levelThree_(modifiersSetBy(keymap, XKB_KEY_ISO_Level3_Shift)) {
  if (compose) {
    compose_ = xkb_compose_state_new(compose, XKB_COMPOSE_STATE_NO_FLAGS);
    scratch_ = xkb_compose_state_new(compose, XKB_COMPOSE_STATE_NO_FLAGS);
  }
}

KeyTranslator::~KeyTranslator() {
  xkb_compose_state_unref(compose_);
  xkb_compose_state_unref(scratch_);
  xkb_state_unref(withMods_);
  xkb_state_unref(asTyped_);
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
  if (state & levelThree_) press.modifiers.alt = true;
  const xkb_layout_index_t group = (state >> 13) & 0x3;
  // The event's state is what was held before this key: the server's view,
  // so no locally tracked state can drift from it. The key is named by what
  // it acts as: the keypad with NumLock off as the arrows, Home, End, …,
  // Shift+Tab as Tab, Control+Alt+F1 as F1.
  const xkb_mod_mask_t mods = state & 0xff;
  xkb_state_update_mask(withMods_, mods, 0, 0, 0, 0, group);
  xkb_state_update_mask(asTyped_, mods & ~kShortcutMods, 0, 0, 0, 0, group);
  xkb_state_update_mask(withoutMods_, 0, 0, 0, 0, 0, group);
  press.code = namedKeyCode(xkb_state_key_get_one_sym(asTyped_, keycode));
  press.characters = typed(withMods_, keycode);
  press.charactersIgnoringModifiers = typed(withoutMods_, keycode);
  if (compose_) compose(press, xkb_state_key_get_one_sym(withMods_, keycode), (state & kShortcutMods) != 0);
  if (press.code == kUnnamedKeyCode && !press.characters && !press.charactersIgnoringModifiers) {
    // A function key without a name of ours (F13, Help, media keys): a
    // private-use character stands for it, which the key naming drops.
    press.characters = press.charactersIgnoringModifiers = std::string("\xEF\x9C\x80");  // U+F700
  }
  return press;
}

void KeyTranslator::compose(KeyPress& press, xkb_keysym_t keysym, bool shortcut) {
  if (shortcut) {
    // A shortcut types no text: it ends a sequence under way.
    xkb_compose_state_reset(compose_);
    pendingCount_ = 0;
    return;
  }
  if (xkb_compose_state_feed(compose_, keysym) == XKB_COMPOSE_FEED_IGNORED) return;  // a modifier key
  switch (xkb_compose_state_get_status(compose_)) {
    case XKB_COMPOSE_COMPOSING:
      // A dead key: it types nothing yet.
      if (pendingCount_ < pending_.size()) pending_[pendingCount_++] = keysym;
      press.characters = std::string();
      return;
    case XKB_COMPOSE_COMPOSED: {
      char buffer[64];
      int n = xkb_compose_state_get_utf8(compose_, buffer, sizeof buffer);
      if (n <= 0) n = xkb_keysym_to_utf8(xkb_compose_state_get_one_sym(compose_), buffer, sizeof buffer) - 1;
      press.characters = n > 0 ? std::optional<std::string>(
                                     std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1))))
                               : std::nullopt;
      break;
    }
    case XKB_COMPOSE_CANCELLED:
      // A key that no sequence takes after the dead keys types them as
      // themselves, then itself: '^' then 'q' gives "^q", as applications
      // show it.
      press.characters = spacingForms() + press.characters.value_or("");
      break;
    case XKB_COMPOSE_NOTHING:
      break;
  }
  xkb_compose_state_reset(compose_);
  pendingCount_ = 0;
}

std::string KeyTranslator::spacingForms() const {
  // A dead key's own character is what the compose table makes of it
  // followed by the space bar.
  std::string text;
  for (size_t i = 0; i < pendingCount_; ++i) {
    xkb_compose_state_reset(scratch_);
    xkb_compose_state_feed(scratch_, pending_[i]);
    xkb_compose_state_feed(scratch_, XKB_KEY_space);
    if (xkb_compose_state_get_status(scratch_) != XKB_COMPOSE_COMPOSED) continue;
    char buffer[64];
    const int n = xkb_compose_state_get_utf8(scratch_, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
  }
  return text;
}

void DragFilter::press(uint8_t button) {
  if (button > 7) held_.set(button);
}

void DragFilter::release(uint8_t button) {
  if (button > 7) held_.reset(button);
}

bool DragFilter::tapped(uint16_t state) const {
  if (state & (kButton1 | kButton3)) return true;
  return !(state & kButton2) && held_.none();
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
