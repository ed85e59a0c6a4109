/*
 * Reads the session's windows in two ways and merges them: sway's JSON tree is walked into
 * SwayWindow records carrying id, pid, geometry and visibility, and the wlr foreign-toplevel
 * protocol is read on a connection of its own with bounded round trips, giving only app id, title,
 * state and output indices. joinWindows pairs each toplevel with an unused sway window of the same
 * app id and title; where no sway list exists, a toplevel gets a hashed id and its first output's
 * rectangle as its frame.
 */
#include "wayland/WaylandWindows.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "vorn/core/Json.hpp"
#include "wayland/WaylandConnection.hpp"
#include "x11/Applications.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vorn::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// ---- sway's tree

std::string textOf(const Json& node, const char* key) {
  // A missing key or a value of another type gives an empty string rather than an exception.
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Likewise false here and 0 in numberOf, so a rect lacking a field gets 0 for that field.
bool flagOf(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

double numberOf(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

// Only "con" and "floating_con" nodes with an integer pid and an unsigned id count as views; any
// other node gives nullopt, though collect still descends into it.
std::optional<SwayWindow> swayViewOf(const Json& node) {
  if (!node.is_object()) return std::nullopt;
  const std::string type = textOf(node, "type");
  const auto pid = node.find("pid");
  const auto id = node.find("id");
  if ((type != "con" && type != "floating_con") || pid == node.end() || !pid->is_number_integer() ||
      id == node.end() || !id->is_number_unsigned())
    return std::nullopt;
  SwayWindow w;
  // Keeps the low 32 bits of sway's id.
  w.id = static_cast<uint32_t>(id->get<uint64_t>());
  w.pid = pid->get<int32_t>();
  w.appId = textOf(node, "app_id");
  // An X window under sway has no app_id, so its class from window_properties stands in.
  if (w.appId.empty())
    if (const auto props = node.find("window_properties"); props != node.end() && props->is_object())
      w.appId = textOf(*props, "class");  // an X window
  w.title = textOf(node, "name");
  if (const auto rect = node.find("rect"); rect != node.end() && rect->is_object())
    w.frame = Rect{numberOf(*rect, "x"), numberOf(*rect, "y"), numberOf(*rect, "width"), numberOf(*rect, "height")};
  w.visible = flagOf(node, "visible");
  w.focused = flagOf(node, "focused");
  return w;
}

namespace {

// Preorder walk: a node is tested as a view, then its tiled children, then its floating ones, so
// the output keeps the tree's order until parseSwayTree sorts it.
void collect(const Json& node, std::vector<SwayWindow>& out) {
  if (!node.is_object()) return;
  if (auto view = swayViewOf(node)) out.push_back(std::move(*view));
  for (const char* children : {"nodes", "floating_nodes"})
    if (const auto it = node.find(children); it != node.end() && it->is_array())
      for (const auto& child : *it) collect(child, out);
}

// FNV-1a over the three fields, with one more multiply after each field so that ("ab", "c") and
// ("a", "bc") hash apart; the index separates toplevels with equal app id and title. 0 becomes 1,
// as for display ids.
uint32_t hashOf(const std::string& appId, const std::string& title, size_t index) {
  uint32_t hash = 2166136261u;
  auto add = [&](std::string_view s) {
    for (unsigned char c : s) {
      hash ^= c;
      hash *= 16777619u;
    }
    hash *= 16777619u;  // a separator between the fields
  };
  add(appId);
  add(title);
  add(std::to_string(index));
  return hash == 0 ? 1 : hash;
}

// ---- the foreign-toplevel protocol

struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  // Points at the owning Registry's outputs, so output_enter can turn a wl_output into its
  // announce-order index; valid only while that Registry lives.
  std::vector<wl_output*>* outputs = nullptr;
  ForeignToplevel info;
  // Set by the closed event; readForeignToplevels leaves such toplevels out.
  bool closed = false;
};

struct Registry {
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<wl_output*> outputs;
  std::vector<std::unique_ptr<Toplevel>> toplevels;

  // Handles go first, then the manager is stopped and destroyed, then the outputs and the
  // registry.
  ~Registry() {
    for (auto& t : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
    if (manager) {
      zwlr_foreign_toplevel_manager_v1_stop(manager);
      zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
    for (auto* o : outputs) wl_output_destroy(o);
    if (registry) wl_registry_destroy(registry);
  }
};

void toplevelTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Toplevel*>(data)->info.title = title ? title : "";
}
void toplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Toplevel*>(data)->info.appId = appId ? appId : "";
}
// An output not bound on this connection is ignored, and a repeated enter adds no second index.
void toplevelOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
  auto* t = static_cast<Toplevel*>(data);
  const auto it = std::find(t->outputs->begin(), t->outputs->end(), output);
  const int index = static_cast<int>(it - t->outputs->begin());
  if (it != t->outputs->end() && std::find(t->info.outputs.begin(), t->info.outputs.end(), index) == t->info.outputs.end())
    t->info.outputs.push_back(index);
}
void toplevelOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
  auto* t = static_cast<Toplevel*>(data);
  const auto it = std::find(t->outputs->begin(), t->outputs->end(), output);
  const int index = static_cast<int>(it - t->outputs->begin());
  std::erase(t->info.outputs, index);
}
// Each state event replaces both flags: an array holding only ACTIVATED leaves minimized false
// even if an earlier event set it.
void toplevelState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* t = static_cast<Toplevel*>(data);
  t->info.activated = t->info.minimized = false;
  const auto* s = static_cast<const uint32_t*>(states->data);
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->info.activated = true;
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) t->info.minimized = true;
  }
}
void toplevelDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void toplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1*) { static_cast<Toplevel*>(data)->closed = true; }
void toplevelParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    toplevelTitle, toplevelAppId, toplevelOutputEnter, toplevelOutputLeave,
    toplevelState, toplevelDone,  toplevelClosed,      toplevelParent};

// The new handle's title, app id, outputs and state follow as events, which is why
// readForeignToplevels needs one more round trip.
void managerToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* r = static_cast<Registry*>(data);
  auto t = std::make_unique<Toplevel>();
  t->handle = handle;
  t->outputs = &r->outputs;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, t.get());
  r->toplevels.push_back(std::move(t));
}
void managerFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {managerToplevel, managerFinished};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* r = static_cast<Registry*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    // Bound at version 1 only so their proxies can be recognised in output_enter events.
    r->outputs.push_back(static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1)));
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !r->manager) {
    r->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<uint32_t>(version, 3)));
    zwlr_foreign_toplevel_manager_v1_add_listener(r->manager, &kManagerListener, r);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

}  // namespace

std::vector<SwayWindow> parseSwayTree(std::string_view json) {
  // Parsing without exceptions: malformed input gives a discarded value and so an empty list.
  const Json tree = Json::parse(json, nullptr, false);
  std::vector<SwayWindow> out;
  if (tree.is_discarded()) return out;
  collect(tree, out);
  // The focused window first, then the others on screen, then the rest.
  std::stable_sort(out.begin(), out.end(), [](const SwayWindow& a, const SwayWindow& b) {
    // Keys are (not focused, not visible): focused gives (0, 0) or (0, 1), visible unfocused (1,
    // 0), hidden (1, 1); the stable sort keeps tree order within each group.
    return std::pair(!a.focused, !a.visible) < std::pair(!b.focused, !b.visible);
  });
  return out;
}

std::vector<WaylandWindow> joinWindows(const std::optional<std::vector<ForeignToplevel>>& toplevels,
                                       const std::optional<std::vector<SwayWindow>>& sway,
                                       const std::vector<Rect>& outputs) {
  std::vector<WaylandWindow> out;
  auto fromSway = [](const SwayWindow& s) {
    return WaylandWindow{s.id, s.pid > 0 ? std::optional<int32_t>(s.pid) : std::nullopt, s.appId, s.title, s.frame,
                         s.visible, s.focused, true};
  };
  // Without a toplevel list, sway's windows pass through unchanged, or nothing when sway gave none
  // too.
  if (!toplevels) {
    if (sway)
      for (const auto& s : *sway) out.push_back(fromSway(s));
    return out;
  }
  // Each sway window pairs with at most one toplevel: two toplevels with the same app id and title
  // take the first two such sway entries in order.
  std::vector<bool> taken(sway ? sway->size() : 0, false);
  for (size_t i = 0; i < toplevels->size(); ++i) {
    const auto& t = (*toplevels)[i];
    std::optional<size_t> match;
    for (size_t j = 0; sway && j < sway->size() && !match; ++j)
      if (!taken[j] && (*sway)[j].appId == t.appId && (*sway)[j].title == t.title) match = j;
    if (match) {
      taken[*match] = true;
      WaylandWindow w = fromSway((*sway)[*match]);
      // A minimized toplevel counts as off screen even where sway calls it visible.
      w.onScreen = w.onScreen && !t.minimized;
      w.activated = t.activated;
      out.push_back(std::move(w));
      continue;
    }
    if (sway) continue;  // sway does not know it (it went away in between)
    WaylandWindow w;
    w.id = hashOf(t.appId, t.title, i);
    w.appId = t.appId;
    w.title = t.title;
    w.activated = t.activated;
    // The frame is the whole logical rectangle of the first output entered, read as an index into
    // `outputs`; onScreen is set only when that index is in range.
    if (!t.outputs.empty() && t.outputs.front() >= 0 && static_cast<size_t>(t.outputs.front()) < outputs.size()) {
      w.frame = outputs[static_cast<size_t>(t.outputs.front())];
      w.onScreen = !t.minimized;
    }
    out.push_back(std::move(w));
  }
  // The active window first, as the list goes front to back.
  std::stable_sort(out.begin(), out.end(),
                   [](const WaylandWindow& a, const WaylandWindow& b) { return a.activated && !b.activated; });
  return out;
}

CaptureApplication applicationOfView(int32_t pid, const std::string& appId) {
  // The app id serves for both identity fields.
  return x11::applicationFor(pid, x11::WindowIdentity{appId, appId, ""});
}

std::optional<std::vector<ForeignToplevel>> readForeignToplevels(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto display = connectCompositor();
  Registry r;  // released before the connection
  r.registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(r.registry, &kRegistryListener, &r);
  // The first round trip brings the globals and binds the manager; the second, the toplevel events
  // it sends; the third, each handle's details.
  roundtrip(display.get(), deadline);  // the globals
  // nullopt means the compositor offers no toplevel list, unlike an empty list, which means it
  // lists none.
  if (!r.manager) return std::nullopt;
  roundtrip(display.get(), deadline);  // the toplevels
  roundtrip(display.get(), deadline);  // their details, sent right after each
  std::vector<ForeignToplevel> out;
  for (const auto& t : r.toplevels)
    if (!t->closed) out.push_back(t->info);
  return out;
}

}  // namespace vorn::wayland
