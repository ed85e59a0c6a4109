// The rules between the platform's answers and the event log: targets and
// their labels from stand-in elements, AT-SPI roles in the log's words, X
// keysyms and the keyboard layout's characters, click counting.
#include <gtest/gtest.h>

#include <map>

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
