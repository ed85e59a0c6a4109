#include "desktop/PictureSettings.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace vorn {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> desktopNames(std::string_view currentDesktop) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= currentDesktop.size()) {
    size_t end = currentDesktop.find(':', start);
    if (end == std::string_view::npos) end = currentDesktop.size();
    if (end > start) names.push_back(lower(currentDesktop.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

std::optional<PictureSetting> settingOfDesktop(const std::string& name) {
  if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback" || name == "unity" || name == "ubuntu" ||
      name == "budgie" || name == "pantheon" || name == "pop")
    return PictureSetting::gnome;
  if (name == "x-cinnamon" || name == "cinnamon") return PictureSetting::cinnamon;
  if (name == "mate") return PictureSetting::mate;
  if (name == "xfce") return PictureSetting::xfce;
  return std::nullopt;
}

std::optional<PictureSetting> runningDesktop(std::string_view currentDesktop) {
  for (const std::string& name : desktopNames(currentDesktop))
    if (auto setting = settingOfDesktop(name)) return setting;
  return std::nullopt;
}

template <class T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, GFree<GSettingsSchema, g_settings_schema_unref>>;
using VariantPtr = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;

// One string key of a GSettings schema, when the schema is installed (asking
// GSettings for a missing schema aborts the process, so look it up first).
std::optional<std::string> settingsString(const char* schemaId, const char* key, bool userOnly) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  SchemaPtr schema(g_settings_schema_source_lookup(source, schemaId, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return std::nullopt;
  GSettings* settings = g_settings_new_full(schema.get(), nullptr, nullptr);
  if (!settings) return std::nullopt;
  VariantPtr value(userOnly ? g_settings_get_user_value(settings, key) : g_settings_get_value(settings, key));
  g_object_unref(settings);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<std::string> gsettingsPicture(PictureSetting setting, bool userOnly) {
  std::optional<std::string> value;
  switch (setting) {
    case PictureSetting::gnome: {
      // GNOME 42 and later keep a second picture for the dark style.
      auto scheme = settingsString("org.gnome.desktop.interface", "color-scheme", false);
      if (scheme && *scheme == "prefer-dark") value = settingsString("org.gnome.desktop.background", "picture-uri-dark", userOnly);
      if (!value || value->empty()) value = settingsString("org.gnome.desktop.background", "picture-uri", userOnly);
      break;
    }
    case PictureSetting::cinnamon:
      value = settingsString("org.cinnamon.desktop.background", "picture-uri", userOnly);
      break;
    case PictureSetting::mate:
      value = settingsString("org.mate.background", "picture-filename", userOnly);
      break;
    default: break;
  }
  if (!value) return std::nullopt;
  return pathFromPictureValue(*value);
}

std::optional<std::string> readSmallFile(const std::string& path) {
  // Settings files are a few kilobytes; anything huge is not one.
  constexpr std::streamoff kMaxBytes = 4 * 1024 * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxBytes) return std::nullopt;
  in.seekg(0);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Collects the backdrop pictures of an xfconf channel file.
struct XfceParse {
  std::vector<std::string> stack;  // property names from the channel down
  std::optional<std::string> first;
  std::optional<std::string> workspace0;
};

void xfceStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
               GError**) {
  auto* p = static_cast<XfceParse*>(data);
  if (std::string_view(element) != "property") {
    p->stack.emplace_back();  // keeps the stack balanced for the end handler
    return;
  }
  const char* name = "";
  const char* value = nullptr;
  for (size_t i = 0; names[i]; ++i) {
    if (std::string_view(names[i]) == "name") name = values[i];
    if (std::string_view(names[i]) == "value") value = values[i];
  }
  p->stack.emplace_back(name);
  std::string_view leaf(name);
  bool underBackdrop = std::find(p->stack.begin(), p->stack.end(), "backdrop") != p->stack.end();
  if (!underBackdrop || !value || !*value || (leaf != "last-image" && leaf != "image-path")) return;
  if (!p->first) p->first = value;
  bool inWorkspace0 = std::find(p->stack.begin(), p->stack.end(), "workspace0") != p->stack.end();
  if (inWorkspace0 && !p->workspace0) p->workspace0 = value;
}

void xfceEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  auto* p = static_cast<XfceParse*>(data);
  if (!p->stack.empty()) p->stack.pop_back();
}

}  // namespace

std::vector<PictureSetting> pictureSettingOrder(std::string_view currentDesktop) {
  std::vector<PictureSetting> order;
  if (auto running = runningDesktop(currentDesktop)) {
    order.push_back(*running);
    order.push_back(PictureSetting::feh);
    return order;
  }
  return {PictureSetting::feh, PictureSetting::xfce, PictureSetting::gnome, PictureSetting::cinnamon,
          PictureSetting::mate};
}

bool onlyUserValues(std::string_view currentDesktop, PictureSetting setting) {
  if (setting == PictureSetting::feh || setting == PictureSetting::xfce) return false;
  auto running = runningDesktop(currentDesktop);
  return !running || *running != setting;
}

std::optional<std::string> fehbgPicture(std::string_view script) {
  std::istringstream lines{std::string(script)};
  std::string line;
  while (std::getline(lines, line)) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) continue;  // blank, comment-only or unbalanced
    std::unique_ptr<gchar*, void (*)(gchar**)> guard(argv, g_strfreev);
    if (argc < 2) continue;
    std::string_view command(argv[0]);
    size_t slash = command.rfind('/');
    if ((slash == std::string_view::npos ? command : command.substr(slash + 1)) != "feh") continue;
    for (gint i = 1; i < argc; ++i) {
      std::string_view arg(argv[i]);
      if (arg == "--image-bg" || arg == "-B" || arg == "--geometry" || arg == "-g") {
        ++i;  // these take a value
        continue;
      }
      if (arg.starts_with("-")) continue;
      return std::string(arg);
    }
  }
  return std::nullopt;
}

std::optional<std::string> pathFromPictureValue(std::string_view value) {
  std::string text(value);
  // Values are stored trimmed; the host's own tools sometimes leave blanks.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return text;
  gchar* host = nullptr;
  std::unique_ptr<gchar, void (*)(gpointer)> path(g_filename_from_uri(text.c_str(), &host, nullptr), g_free);
  std::unique_ptr<gchar, void (*)(gpointer)> hostGuard(host, g_free);
  if (!path) return std::nullopt;  // not a file:// URI
  if (host && *host && std::string_view(host) != "localhost") return std::nullopt;  // another machine's file
  return std::string(path.get());
}

std::optional<std::string> xfceDesktopPicture(std::string_view channelXml) {
  XfceParse parse;
  GMarkupParser parser{};
  parser.start_element = xfceStart;
  parser.end_element = xfceEnd;
  GMarkupParseContext* ctx = g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &parse, nullptr);
  bool ok = g_markup_parse_context_parse(ctx, channelXml.data(), static_cast<gssize>(channelXml.size()), nullptr) &&
            g_markup_parse_context_end_parse(ctx, nullptr);
  g_markup_parse_context_free(ctx);
  if (!ok) return std::nullopt;
  auto chosen = parse.workspace0 ? parse.workspace0 : parse.first;
  if (!chosen) return std::nullopt;
  return pathFromPictureValue(*chosen);
}

std::optional<std::string> configuredPictureFile() {
  const std::string currentDesktop = envOr("XDG_CURRENT_DESKTOP", "");
  const std::string home = envOr("HOME", "");
  const std::string configHome = envOr("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config");
  for (PictureSetting setting : pictureSettingOrder(currentDesktop)) {
    std::optional<std::string> picture;
    switch (setting) {
      case PictureSetting::feh:
        if (home.empty()) break;
        if (auto script = readSmallFile(home + "/.fehbg")) {
          picture = fehbgPicture(*script);
          // feh writes absolute paths; an edited script may not.
          if (picture && !picture->empty() && picture->front() != '/') picture = home + "/" + *picture;
        }
        break;
      case PictureSetting::xfce:
        if (configHome.empty()) break;
        if (auto xml = readSmallFile(configHome + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml"))
          picture = xfceDesktopPicture(*xml);
        break;
      default:
        picture = gsettingsPicture(setting, onlyUserValues(currentDesktop, setting));
        break;
    }
    if (picture) return picture;
  }
  return std::nullopt;
}

}  // namespace vorn
