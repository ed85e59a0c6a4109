#include "x11/X11WindowLayers.hpp"

#include <string_view>

namespace vorn::x11 {

WindowKind windowKind(const std::vector<std::string>& typeNames, bool transient) {
  static const struct {
    const char* suffix;
    WindowKind kind;
  } kTypes[] = {
      {"NORMAL", WindowKind::normal},   {"DIALOG", WindowKind::dialog},
      {"UTILITY", WindowKind::utility}, {"DESKTOP", WindowKind::desktop},
      {"DOCK", WindowKind::dock},       {"TOOLBAR", WindowKind::toolbar},
      {"MENU", WindowKind::menu},       {"DROPDOWN_MENU", WindowKind::menu},
      {"POPUP_MENU", WindowKind::menu}, {"COMBO", WindowKind::menu},
      {"SPLASH", WindowKind::splash},   {"TOOLTIP", WindowKind::tooltip},
      {"NOTIFICATION", WindowKind::notification}, {"DND", WindowKind::dnd},
  };
  const std::string_view prefix = "_NET_WM_WINDOW_TYPE_";
  for (const auto& name : typeNames) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view suffix = std::string_view(name).substr(prefix.size());
    for (const auto& t : kTypes)
      if (suffix == t.suffix) return t.kind;
  }
  return transient ? WindowKind::dialog : WindowKind::normal;
}

int32_t windowLayer(WindowKind kind, bool overrideRedirect) {
  // The numbers follow the window levels the host application already knows
  // from other desktops, so that a layer means the same thing everywhere.
  constexpr int32_t kDesktop = -2147483627;
  constexpr int32_t kFloating = 3;
  constexpr int32_t kModalPanel = 8;
  constexpr int32_t kDock = 20;
  constexpr int32_t kStatus = 25;
  constexpr int32_t kPopUpMenu = 101;
  constexpr int32_t kHelp = 200;
  constexpr int32_t kDragging = 500;
  if (overrideRedirect) return kPopUpMenu;
  switch (kind) {
    case WindowKind::normal:
    case WindowKind::dialog:
    case WindowKind::utility: return 0;
    case WindowKind::desktop: return kDesktop;
    case WindowKind::dock: return kDock;
    case WindowKind::toolbar: return kFloating;
    case WindowKind::menu: return kPopUpMenu;
    case WindowKind::splash: return kModalPanel;
    case WindowKind::tooltip: return kHelp;
    case WindowKind::notification: return kStatus;
    case WindowKind::dnd: return kDragging;
  }
  return 0;
}

}  // namespace vorn::x11
