// The rules between the platform's answers and the event log: targets and
// their labels from stand-in elements, AT-SPI roles in the log's words, X
// keysyms and the keyboard layout's characters (dead keys included), click
// counting and which drags are tapped.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atspi/AtspiRoles.hpp"
#include "events/AxTarget.hpp"
#include "x11/X11Keys.hpp"

namespace vorn {
namespace {

struct FakeElement : AccessibleElement {
  std::map<std::string, std::string> a;  // answers by name
  std::optional<Rect> box;
  int32_t owner = 0;
  std::shared_ptr<FakeElement> up;
  std::string get(const std::string& k) { return a.count(k) ? a[k] : ""; }
  std::string role() override { return get("role"); }
  std::string subrole() override { return get("subrole"); }
  std::string title() override { return get("title"); }
  std::string description() override { return get("description"); }
  std::string titleElementValue() override { return get("titleElement"); }
  std::string placeholder() override { return get("placeholder"); }
  std::string value() override { return get("value"); }
  std::string roleDescription() override { return get("roleDescription"); }
  std::optional<Rect> frame() override { return box; }
  int32_t pid() override { return owner; }
  std::unique_ptr<AccessibleElement> parent() override {
    if (!up) return nullptr;
    return std::make_unique<FakeElement>(*up);
  }
};

std::string name(int32_t pid) { return pid == 5 ? "Files" : ""; }

TEST(AxTarget, Labels) {
  const std::string long300(300, 'x');
  struct Case {
    std::map<std::string, std::string> answers;
    bool secure;
    std::string label;
  } cases[] = {
      {{{"role", "AXButton"}, {"title", " OK \n"}}, false, "OK"},
      {{{"role", "AXTextField"}, {"titleElement", "Name"}, {"value", "typed"}}, false, "Name"},
      {{{"role", "AXTextField"}, {"placeholder", "Search"}, {"value", "typed"}}, false, "Search"},
      {{{"role", "AXTextField"}, {"value", "typed"}, {"roleDescription", "text"}}, false, "text"},
      {{{"role", "AXStaticText"}, {"value", "secret"}, {"roleDescription", "label"}}, true, "label"},
      {{{"role", "AXStaticText"}, {"value", long300}}, false, std::string(80, 'x')},
      {{{"role", "AXStaticText"}, {"title", long300}}, false, std::string(200, 'x')},
      {{{"role", "AXUnknown"}, {"description", "\t "}, {"roleDescription", " as is "}}, false, " as is "},
  };
  for (auto& c : cases) {
    FakeElement e;
    e.a = c.answers;
    EXPECT_EQ(labelOf(e, c.secure), c.label) << c.answers["role"];
  }
}

TEST(AxTarget, TextInsideAButtonNamesTheButton) {
  auto save = std::make_shared<FakeElement>();
  save->a = {{"role", "AXButton"}, {"title", "Save"}};
  save->box = Rect{10, 20, 80, 30};
  save->owner = 5;
  FakeElement text;
  text.a = {{"role", "AXStaticText"}, {"value", "Save"}};
  text.up = save;
  AxTarget t = describe(text, false, true, name);
  EXPECT_EQ(targetJSON(t).dump(),
            R"({"role":"AXButton","label":"Save","secure":false,"app":"Files","frame":{"x":10,"y":20,"w":80,"h":30}})");
  EXPECT_EQ(t.pid, 5);

  auto group = std::make_shared<FakeElement>();
  group->a = {{"role", "AXGroup"}};
  text.up = group;
  EXPECT_EQ(describe(text, false, false, name).role, "AXStaticText");  // a group is no container

  FakeElement password;
  password.a = {{"role", "AXSecureTextField"}, {"value", "hunter2"}, {"roleDescription", "password text"}};
  password.box = Rect{0, 0, 0, 10};  // zero width: no frame
  t = describe(password, false, false, name);
  EXPECT_EQ(targetJSON(t).dump(), R"({"role":"AXSecureTextField","label":"password text","secure":true})");

  FakeElement field;
  field.a = {{"role", "AXTextField"}};
  EXPECT_FALSE(describe(field, false, true, name).secure);
  EXPECT_TRUE(describe(field, true, true, name).secure);  // a keyboard target under secure input
}

TEST(AtspiRoles, InTheLogsWords) {
  const std::pair<AtspiRole, const char*> cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},       {ATSPI_ROLE_LINK, "AXLink"},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},       {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"}, {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton"},
      {ATSPI_ROLE_PAGE_TAB, "AXTab"},             {ATSPI_ROLE_TABLE_CELL, "AXCell"},
      {ATSPI_ROLE_TABLE_ROW, "AXRow"},            {ATSPI_ROLE_TEXT, "AXTextField"},
      {ATSPI_ROLE_ENTRY, "AXTextField"},          {ATSPI_ROLE_PARAGRAPH, "AXTextArea"},
      {ATSPI_ROLE_PASSWORD_TEXT, "AXSecureTextField"}, {ATSPI_ROLE_LABEL, "AXStaticText"},
      {ATSPI_ROLE_IMAGE, "AXImage"},              {ATSPI_ROLE_PANEL, "AXGroup"},
      {ATSPI_ROLE_FILLER, "AXGroup"},             {ATSPI_ROLE_SCROLL_BAR, "AXUnknown"},
  };
  for (auto [role, ax] : cases) EXPECT_EQ(axRole(role), ax) << role;
  // Multi-line text (a text view, a text area) is a text area.
  EXPECT_EQ(axRole(ATSPI_ROLE_TEXT, true), "AXTextArea");
  EXPECT_EQ(axRole(ATSPI_ROLE_ENTRY, true), "AXTextArea");
  EXPECT_EQ(axRole(ATSPI_ROLE_PASSWORD_TEXT, true), "AXSecureTextField");
  EXPECT_TRUE(roleHasLines(ATSPI_ROLE_TEXT));
  EXPECT_FALSE(roleHasLines(ATSPI_ROLE_PUSH_BUTTON));
}

TEST(X11Keys, NamedKeysModifiersAndCharacters) {
  EXPECT_EQ(x11::namedKeyCode(XKB_KEY_Return), 36);
  EXPECT_EQ(x11::namedKeyCode(XKB_KEY_KP_Enter), 76);
  EXPECT_EQ(x11::namedKeyCode(XKB_KEY_F12), 111);
  EXPECT_EQ(x11::namedKeyCode(XKB_KEY_a), kUnnamedKeyCode);
  // The keypad without NumLock acts as the keys it is named after.
  const std::pair<xkb_keysym_t, int64_t> keypad[] = {
      {XKB_KEY_KP_Left, 123}, {XKB_KEY_KP_Right, 124}, {XKB_KEY_KP_Down, 125},  {XKB_KEY_KP_Up, 126},
      {XKB_KEY_KP_Home, 115}, {XKB_KEY_KP_End, 119},   {XKB_KEY_KP_Prior, 116}, {XKB_KEY_KP_Next, 121},
      {XKB_KEY_KP_Delete, 117}, {XKB_KEY_KP_Tab, 48},
      {XKB_KEY_KP_Insert, kUnnamedKeyCode}, {XKB_KEY_KP_Begin, kUnnamedKeyCode},  // as Insert and Begin
  };
  for (auto [keysym, code] : keypad) EXPECT_EQ(x11::namedKeyCode(keysym), code) << keysym;
  EXPECT_EQ(x11::modifiersOfState(0x01 | 0x04 | 0x08 | 0x40), (KeyModifiers{true, true, true, true}));

  xkb_keymap* keymap = x11::KeyTranslator::keymapFromNames("us");
  ASSERT_NE(keymap, nullptr);
  x11::KeyTranslator keys(keymap);
  // Evdev key codes of the us layout: 38 a, 36 Return, 191 F13.
  KeyPress a = keys.translate(38, 0x01, 7);  // shift
  EXPECT_EQ(a.code, kUnnamedKeyCode);
  EXPECT_EQ(a.characters, "A");
  EXPECT_EQ(a.charactersIgnoringModifiers, "a");
  EXPECT_TRUE(a.modifiers.shift);
  EXPECT_EQ(a.hostNs, 7u);
  KeyPress ctrl = keys.translate(38, 0x04, 0);
  EXPECT_EQ(ctrl.characters, "\x01");
  EXPECT_EQ(ctrl.charactersIgnoringModifiers, "a");
  EXPECT_EQ(keys.translate(36, 0, 0).code, 36);
  KeyPress f13 = keys.translate(191, 0, 0);
  EXPECT_EQ(f13.code, kUnnamedKeyCode);
  EXPECT_EQ(f13.characters, "\xEF\x9C\x80");

  xkb_keymap* german = x11::KeyTranslator::keymapFromNames("de");
  ASSERT_NE(german, nullptr);
  x11::KeyTranslator de(german);
  EXPECT_EQ(de.translate(29, 0, 0).characters, "z");  // the us "y" key
}

TEST(X11Keys, KeysAreNamedByWhatTheyActAs) {
  xkb_keymap* keymap = x11::KeyTranslator::keymapFromNames("us");
  ASSERT_NE(keymap, nullptr);
  x11::KeyTranslator keys(keymap);
  // Core state bits: 0x04 Control, 0x08 Alt, 0x10 NumLock.
  // Evdev key codes: 79 the keypad's 7 (Home), 91 its comma (Delete), 67 F1.
  struct Case {
    uint8_t keycode;
    uint16_t state;
    int64_t code;
    std::optional<std::string> characters;
  } cases[] = {
      {79, 0, 115, std::nullopt},           // KP_Home
      {91, 0, 117, std::nullopt},           // KP_Delete
      {79, 0x04, 115, std::nullopt},        // Control+KP_Home
      {79, 0x10, kUnnamedKeyCode, "7"},     // NumLock on: the digit
      {67, 0x0C, 122, std::nullopt},        // Control+Alt+F1 is F1
  };
  for (const auto& c : cases) {
    KeyPress press = keys.translate(c.keycode, c.state, 0);
    EXPECT_EQ(press.code, c.code) << int(c.keycode) << " " << c.state;
    if (c.characters) {
      EXPECT_EQ(press.characters, c.characters) << int(c.keycode) << " " << c.state;
    }
  }
}

TEST(X11Keys, AltGrIsReportedAsAlt) {
  xkb_keymap* keymap = x11::KeyTranslator::keymapFromNames("de");
  ASSERT_NE(keymap, nullptr);
  x11::KeyTranslator de(keymap);
  // The German layout's AltGr (ISO_Level3_Shift) sets Mod5 (0x80); 24 is q.
  KeyPress at = de.translate(24, 0x80, 0);
  EXPECT_EQ(at.characters, "@");
  EXPECT_EQ(at.charactersIgnoringModifiers, "q");
  EXPECT_EQ(at.modifiers, (KeyModifiers{false, false, true, false}));
  EXPECT_EQ(de.translate(24, 0, 0).modifiers, KeyModifiers{});
}

TEST(X11Keys, DeadKeysCompose) {
  std::unique_ptr<xkb_compose_table, decltype(&xkb_compose_table_unref)> table(
      x11::composeTableFromText("<dead_circumflex> <e> : \"\u00ea\" ecircumflex\n"
                                "<dead_circumflex> <space> : \"^\" asciicircum\n"
                                "<dead_circumflex> <dead_circumflex> : \"^\" asciicircum\n"),
      xkb_compose_table_unref);
  ASSERT_NE(table, nullptr);
  xkb_keymap* keymap = x11::KeyTranslator::keymapFromNames("de");
  ASSERT_NE(keymap, nullptr);
  x11::KeyTranslator de(keymap, table.get());
  // Evdev key codes of the German layout: 49 dead_circumflex, 26 e, 24 q,
  // 54 c, 50 Shift.
  auto typed = [&](std::initializer_list<std::pair<uint8_t, uint16_t>> presses) {
    std::vector<std::optional<std::string>> out;
    for (auto [keycode, state] : presses) out.push_back(de.translate(keycode, state, 0).characters);
    return out;
  };
  using Typed = std::vector<std::optional<std::string>>;
  EXPECT_EQ(typed({{49, 0}, {26, 0}}), (Typed{"", "\u00ea"}));         // the dead key types nothing
  EXPECT_EQ(typed({{49, 0}, {50, 0}, {26, 0}})[2], "\u00ea");          // a modifier key does not break in
  EXPECT_EQ(typed({{49, 0}, {24, 0}}), (Typed{"", "^q"}));              // no sequence: both, as typed
  EXPECT_EQ(typed({{49, 0}, {49, 0}}), (Typed{"", "^"}));
  EXPECT_EQ(typed({{49, 0}, {54, 0x04}, {26, 0}}), (Typed{"", "\x03", "e"}));  // a shortcut ends it
  KeyPress e = de.translate(49, 0, 0);
  e = de.translate(26, 0, 0);
  EXPECT_EQ(e.charactersIgnoringModifiers, "e");
  EXPECT_EQ(e.code, kUnnamedKeyCode);
}

TEST(X11Keys, OnlyLeftAndRightDragsAreTapped) {
  // Core state bits: 0x100 left, 0x200 middle, 0x400 right held.
  x11::DragFilter drags;
  EXPECT_TRUE(drags.tapped(0));
  EXPECT_TRUE(drags.tapped(0x100));
  EXPECT_TRUE(drags.tapped(0x400 | 0x01));
  EXPECT_FALSE(drags.tapped(0x200));
  EXPECT_TRUE(drags.tapped(0x200 | 0x100));  // a left drag all the same
  drags.press(8);  // back: no state bit of its own
  EXPECT_FALSE(drags.tapped(0));
  EXPECT_TRUE(drags.tapped(0x100));
  drags.press(2);  // the middle button shows in the state
  drags.release(8);
  EXPECT_TRUE(drags.tapped(0));
}

TEST(X11Keys, ClickCounting) {
  x11::ClickCounter clicks;
  EXPECT_EQ(clicks.press(PointerButton::left, 10, 10, 1000), 1);
  EXPECT_EQ(clicks.release(PointerButton::left), 1);
  EXPECT_EQ(clicks.press(PointerButton::left, 12, 8, 1300), 2);
  EXPECT_EQ(clicks.press(PointerButton::left, 12, 8, 1650), 3);
  EXPECT_EQ(clicks.release(PointerButton::left), 3);
  EXPECT_EQ(clicks.press(PointerButton::left, 12, 8, 2100), 1);   // too late
  EXPECT_EQ(clicks.press(PointerButton::left, 30, 8, 2200), 1);   // too far
  EXPECT_EQ(clicks.press(PointerButton::right, 30, 8, 2250), 1);  // another button
  EXPECT_EQ(clicks.press(PointerButton::left, 30, 8, 2300), 1);
  EXPECT_EQ(clicks.press(PointerButton::left, 30, 8, 0xFFFFFFF0u), 1);
  EXPECT_EQ(clicks.press(PointerButton::left, 30, 8, 0x10), 2);  // the server's time wrapped
}

}  // namespace
}  // namespace vorn
