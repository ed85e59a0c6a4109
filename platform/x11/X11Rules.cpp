#include "x11/X11Rules.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace vorn::x11 {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

PixelRect covering(const Rect& r) {
  double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
  double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
  auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -32768.0, 65535.0)); };
  return {clampInt(x0), clampInt(y0), clampInt(x1 - x0), clampInt(y1 - y0)};
}

PixelRect applySourceRect(const PixelRect& content, const std::optional<Rect>& sourceRect) {
  if (!sourceRect) return content;
  PixelRect r = covering(*sourceRect);
  r.x += content.x;
  r.y += content.y;
  return intersect(r, content);
}

bool regionCovers(const std::vector<PixelRect>& painted, const std::vector<PixelRect>& needed) {
  // The edges of all rectangles cut the plane into cells that are each
  // wholly inside or outside every rectangle; test cell by cell.
  std::vector<int> xs, ys;
  for (const auto* list : {&painted, &needed})
    for (const auto& r : *list) {
      if (r.empty()) continue;
      xs.insert(xs.end(), {r.x, r.x + r.w});
      ys.insert(ys.end(), {r.y, r.y + r.h});
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  auto inside = [](const std::vector<PixelRect>& list, int cx, int cy) {
    for (const auto& r : list)
      if (!r.empty() && cx >= r.x && cx < r.x + r.w && cy >= r.y && cy < r.y + r.h) return true;
    return false;
  };
  for (size_t i = 0; i + 1 < xs.size(); ++i)
    for (size_t j = 0; j + 1 < ys.size(); ++j)
      if (inside(needed, xs[i], ys[j]) && !inside(painted, xs[i], ys[j])) return false;
  return true;
}

std::optional<std::string> edidMonitorName(const uint8_t* data, size_t size) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (!data || size < 128 || std::memcmp(data, kHeader, sizeof kHeader) != 0) return std::nullopt;
  // Four 18-byte descriptors follow the timing data of the base block; a
  // display descriptor starts with a zero pixel clock, and tag 0xFC holds
  // up to 13 characters of name, ended by a line feed and padded with blanks.
  for (size_t offset : {54u, 72u, 90u, 108u}) {
    const uint8_t* d = data + offset;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (size_t i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
      if (d[i] >= 0x20 && d[i] < 0x7F) name.push_back(static_cast<char>(d[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

bool isBuiltinOutputName(std::string_view outputName) {
  auto startsWith = [&](std::string_view prefix) {
    if (outputName.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(outputName[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
        return false;
    return true;
  };
  return startsWith("eDP") || startsWith("LVDS") || startsWith("DSI");
}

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

DesktopEntryFields parseDesktopEntry(std::string_view text, std::string_view locale) {
  // Locale keys in order of preference: lang_COUNTRY, then lang (modifiers
  // and encodings are dropped), then the plain key.
  std::string full(locale.substr(0, locale.find_first_of(".@")));
  std::string lang = full.substr(0, full.find('_'));
  if (full == "C" || full == "POSIX") full.clear(), lang.clear();
  DesktopEntryFields fields;
  int nameRank = 0;  // 3: lang_COUNTRY, 2: lang, 1: plain
  bool inGroup = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "StartupWMClass") {
      fields.startupWMClass = value;
    } else if (key.substr(0, 4) == "Name") {
      int rank = 0;
      if (key == "Name") rank = 1;
      else if (!lang.empty() && key == "Name[" + lang + "]") rank = 2;
      else if (!full.empty() && full != lang && key == "Name[" + full + "]") rank = 3;
      if (rank > nameRank) {
        nameRank = rank;
        fields.name = value;
      }
    }
    if (end == text.size()) break;
  }
  return fields;
}

std::string desktopEntryId(std::string_view relativePath) {
  std::string id(relativePath);
  const std::string_view ext = ".desktop";
  if (id.size() >= ext.size() && id.compare(id.size() - ext.size(), ext.size(), ext) == 0)
    id.resize(id.size() - ext.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

}  // namespace vorn::x11
