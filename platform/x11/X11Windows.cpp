#include "x11/X11Windows.hpp"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <map>
#include <optional>

#include "x11/X11MonitorNames.hpp"

namespace vorn::x11 {
namespace {

// A top-level is at most this many reparentings above its client; window
// managers use one or two.
constexpr int kMaxFrameDepth = 8;
/// Looking for the client inside a top-level stops after this many windows:
/// frames have a few dozen, and a top-level without a window manager (no
/// WM_STATE anywhere) may hold an application's every widget.
constexpr size_t kMaxClientSearch = 512;

}  // namespace

Atoms::Atoms(XConnection& x) {
  ids = x.atoms({"_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
                 "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_DESKTOP",
                 "_GTK_FRAME_EXTENTS", "_GTK_APPLICATION_ID", "WM_STATE", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID",
                 "EDID", "_NET_WM_CM_S" + std::to_string(x.screenNumber()), "_NET_SUPPORTING_WM_CHECK"});
}

namespace {

/// Reads what describes each client (title, owner, type, state) in one
/// round of pipelined requests, and the client's own attributes.
void describeClients(XConnection& x, const Atoms& a, std::vector<XWindow>& windows) {
  xcb_connection_t* c = x.get();
  struct Cookies {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_property_cookie_t netName, name, wmClass, type, state, desktop, extents, appId, transient;
    ProcessRequest process;
  };
  auto prop = [&](xcb_window_t w, xcb_atom_t atom, xcb_atom_t type, uint32_t longs = 4096) {
    return atom == XCB_ATOM_NONE ? xcb_get_property_cookie_t{0} : requestProperty(c, w, atom, type, longs);
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const auto& w : windows) {
    Cookies k{};
    k.attrs = xcb_get_window_attributes(c, w.client);
    k.netName = prop(w.client, a[Atoms::netWmName], a[Atoms::utf8String]);
    k.name = prop(w.client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    k.wmClass = prop(w.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    k.type = prop(w.client, a[Atoms::netWmWindowType], XCB_ATOM_ATOM, 64);
    k.state = prop(w.client, a[Atoms::netWmState], XCB_ATOM_ATOM, 64);
    k.desktop = prop(w.client, a[Atoms::netWmDesktop], XCB_ATOM_CARDINAL, 1);
    k.extents = prop(w.client, a[Atoms::gtkFrameExtents], XCB_ATOM_CARDINAL, 4);
    k.appId = prop(w.client, a[Atoms::gtkApplicationId], a[Atoms::utf8String]);
    k.transient = prop(w.client, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    k.process = requestProcess(x, w.client, a[Atoms::netWmPid]);
    cookies.push_back(k);
  }
  auto get = [&](xcb_get_property_cookie_t k) {
    return k.sequence ? x.reply<xcb_get_property_reply_t>(k.sequence) : Reply<xcb_get_property_reply_t>();
  };
  // Type atoms are named once for all windows.
  std::map<xcb_atom_t, std::string> atomNames;
  std::vector<std::vector<xcb_atom_t>> typeAtoms(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    XWindow& w = windows[i];
    const Cookies& k = cookies[i];
    if (auto r = x.reply<xcb_get_window_attributes_reply_t>(k.attrs.sequence)) {
      w.viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
      w.overrideRedirect = r->override_redirect;
    }
    if (auto r = get(k.netName); r && r->format == 8 && r->value_len > 0) {
      w.title = bytes(r.get());
    } else if (auto n = get(k.name)) {
      // WM_NAME is Latin-1 (STRING) or, from a few programs, UTF-8.
      w.title = n->type == a[Atoms::utf8String] ? bytes(n.get()) : latin1ToUtf8(bytes(n.get()));
    }
    if (auto r = get(k.wmClass)) {
      std::string v = bytes(r.get());
      size_t nul = v.find('\0');
      w.identity.wmInstance = v.substr(0, nul);
      if (nul != std::string::npos) w.identity.wmClass = std::string(v.c_str() + nul + 1);
    }
    if (auto r = get(k.appId)) w.identity.gtkApplicationId = bytes(r.get());
    typeAtoms[i] = cardinals(get(k.type).get());
    for (auto t : typeAtoms[i]) atomNames.emplace(t, std::string());
    for (auto s : cardinals(get(k.state).get()))
      if (s != XCB_ATOM_NONE && s == a[Atoms::netWmStateHidden]) w.hidden = true;
    if (auto v = cardinals(get(k.desktop).get()); !v.empty()) w.desktop = v[0];
    w.gtkExtents = cardinals(get(k.extents).get());
    w.transient = !cardinals(get(k.transient).get()).empty();
    w.pid = processOf(x, k.process);
  }
  std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> nameCookies;
  for (auto& [atom, name] : atomNames) nameCookies.emplace_back(atom, xcb_get_atom_name(c, atom));
  for (auto& [atom, cookie] : nameCookies)
    if (auto r = x.reply<xcb_get_atom_name_reply_t>(cookie.sequence))
      atomNames[atom].assign(xcb_get_atom_name_name(r.get()), static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
  for (size_t i = 0; i < windows.size(); ++i) {
    std::vector<std::string> names;
    for (auto t : typeAtoms[i]) names.push_back(atomNames[t]);
    windows[i].kind = windowKind(names, windows[i].transient);
    windows[i].layer = windowLayer(windows[i].kind, windows[i].overrideRedirect);
  }
}

/// Fills each window's top-level rectangle and depth, and its frame (the
/// top-level less the shadows a client-side decoration declares).
void measureTopLevels(XConnection& x, std::vector<XWindow>& windows) {
  std::vector<xcb_get_geometry_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const auto& w : windows) cookies.push_back(xcb_get_geometry(x.get(), w.topLevel));
  for (size_t i = 0; i < windows.size(); ++i) {
    XWindow& w = windows[i];
    auto g = x.reply<xcb_get_geometry_reply_t>(cookies[i].sequence);
    if (!g) {
      w.viewable = false;  // gone since it was listed
      continue;
    }
    w.depth = g->depth;
    double bw = g->border_width;
    w.topLevelRect = Rect{double(g->x), double(g->y), g->width + 2 * bw, g->height + 2 * bw};
    w.frame = w.topLevelRect;
    if (w.gtkExtents.size() == 4) {
      double l = w.gtkExtents[0], r = w.gtkExtents[1], t = w.gtkExtents[2], b = w.gtkExtents[3];
      if (l + r < w.frame.w && t + b < w.frame.h)
        w.frame = Rect{w.frame.x + l, w.frame.y + t, w.frame.w - l - r, w.frame.h - t - b};
    }
  }
}

void applyDesktop(std::vector<XWindow>& windows, std::optional<uint32_t> current) {
  for (auto& w : windows)
    w.onCurrentDesktop = !current || !w.desktop || *w.desktop == 0xFFFFFFFF || *w.desktop == *current;
}

std::optional<uint32_t> currentDesktop(XConnection& x, const Atoms& a) {
  if (a[Atoms::netCurrentDesktop] == XCB_ATOM_NONE) return std::nullopt;
  auto r = x.reply<xcb_get_property_reply_t>(
      requestProperty(x.get(), x.root(), a[Atoms::netCurrentDesktop], XCB_ATOM_CARDINAL, 1).sequence);
  auto v = cardinals(r.get());
  if (v.empty()) return std::nullopt;
  return v[0];
}

/// Whether an EWMH window manager runs now: the root names a check window
/// that names itself. A manager that has quit leaves its properties on the
/// root, and its stacking list then no longer says what is in front.
bool ewmhManagerRuns(XConnection& x, const Atoms& a, xcb_get_property_cookie_t rootCheck) {
  auto named = cardinals(x.reply<xcb_get_property_reply_t>(rootCheck.sequence).get());
  if (named.empty() || named[0] == XCB_WINDOW_NONE) return false;
  // A window that is gone answers with an error, hence no reply.
  auto own = cardinals(x.reply<xcb_get_property_reply_t>(
                            requestProperty(x.get(), named[0], a[Atoms::netSupportingWmCheck], XCB_ATOM_WINDOW, 1)
                                .sequence)
                           .get());
  return !own.empty() && own[0] == named[0];
}

}  // namespace

ProcessRequest requestProcess(XConnection& x, xcb_window_t window, xcb_atom_t netWmPid) {
  ProcessRequest request;
  if (x.hasExtension(&xcb_res_id)) {
    xcb_res_client_id_spec_t owner{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    request.clientIds = xcb_res_query_client_ids(x.get(), 1, &owner);
  }
  if (netWmPid != XCB_ATOM_NONE) request.netWmPid = requestProperty(x.get(), window, netWmPid, XCB_ATOM_CARDINAL, 1);
  return request;
}

int32_t localProcessIn(const xcb_res_query_client_ids_reply_t* reply) {
  int32_t made = 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
    const auto& [clientId, valueLength] = *it.data;  // the id's kind, and how many values follow
    if (clientId.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID && valueLength >= 1) {
      uint32_t pid = *xcb_res_client_id_value_value(it.data);
      if (pid > 0 && pid <= INT32_MAX) made = static_cast<int32_t>(pid);
    }
  }
  return made;
}

int32_t processOf(XConnection& x, const ProcessRequest& request) {
  // Both replies are read, so that neither is left behind on the connection.
  int32_t made = 0, named = 0;
  if (request.clientIds.sequence) {
    if (auto r = x.reply<xcb_res_query_client_ids_reply_t>(request.clientIds.sequence)) made = localProcessIn(r.get());
  }
  if (request.netWmPid.sequence) {
    auto r = x.reply<xcb_get_property_reply_t>(request.netWmPid.sequence);
    if (auto v = cardinals(r.get()); !v.empty() && v[0] > 0 && v[0] <= INT32_MAX) named = static_cast<int32_t>(v[0]);
  }
  return made ? made : named;
}

xcb_window_t clientIn(XConnection& x, xcb_atom_t wmState, xcb_window_t topLevel) {
  if (wmState == XCB_ATOM_NONE) return topLevel;
  auto stateOf = [&](xcb_window_t w) { return requestProperty(x.get(), w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 2); };
  auto carriesState = [&](xcb_get_property_cookie_t k) {
    auto r = x.reply<xcb_get_property_reply_t>(k.sequence);
    return r && r->type != XCB_ATOM_NONE;
  };
  const auto ownState = stateOf(topLevel);
  const auto attributes = xcb_get_window_attributes(x.get(), topLevel);
  const bool isClient = carriesState(ownState);
  auto a = x.reply<xcb_get_window_attributes_reply_t>(attributes.sequence);
  // A pop-up is nobody's frame.
  if (isClient || !a || a->override_redirect) return topLevel;
  // Breadth first, one round trip per level: a frame holds its client one
  // or two levels down, beside its own decorations.
  std::vector<xcb_window_t> level{topLevel};
  size_t looked = 0;
  for (int depth = 0; depth < kMaxFrameDepth && !level.empty() && looked < kMaxClientSearch; ++depth) {
    std::vector<xcb_query_tree_cookie_t> trees;
    for (auto w : level) trees.push_back(xcb_query_tree(x.get(), w));
    std::vector<xcb_window_t> below;
    for (auto k : trees) {
      auto r = x.reply<xcb_query_tree_reply_t>(k.sequence);
      if (!r) continue;
      const xcb_window_t* kids = xcb_query_tree_children(r.get());
      below.insert(below.end(), kids, kids + xcb_query_tree_children_length(r.get()));
    }
    if (below.size() > kMaxClientSearch - looked) below.resize(kMaxClientSearch - looked);
    looked += below.size();
    std::vector<xcb_get_property_cookie_t> states;
    for (auto w : below) states.push_back(stateOf(w));
    std::optional<xcb_window_t> found;
    for (size_t i = 0; i < below.size(); ++i)
      if (carriesState(states[i]) && !found) found = below[i];  // every reply is read
    if (found) return *found;
    level = std::move(below);
  }
  return topLevel;
}

std::optional<xcb_window_t> topLevelAt(XConnection& x, int16_t px, int16_t py) {
  // The server picks the child as it routes input: mapped, containing the
  // point, its input shape included, the top-most first.
  auto r = x.reply<xcb_translate_coordinates_reply_t>(
      xcb_translate_coordinates(x.get(), x.root(), x.root(), px, py).sequence);
  if (!r || r->child == XCB_WINDOW_NONE) return std::nullopt;
  return r->child;
}

std::vector<XWindow> readManagedWindows(XConnection& x, const Atoms& a) {
  const bool checkable = a[Atoms::netSupportingWmCheck] != XCB_ATOM_NONE;
  const auto rootCheck = checkable ? requestProperty(x.get(), x.root(), a[Atoms::netSupportingWmCheck],
                                                     XCB_ATOM_WINDOW, 1)
                                   : xcb_get_property_cookie_t{0};
  auto stacking = x.reply<xcb_get_property_reply_t>(
      requestProperty(x.get(), x.root(), a[Atoms::netClientListStacking], XCB_ATOM_WINDOW).sequence);
  const bool managed = checkable && ewmhManagerRuns(x, a, rootCheck);
  if (!managed || !stacking || stacking->type == XCB_ATOM_NONE) {
    // No window manager: the application windows are the shown top-levels
    // that are not pop-ups.
    auto tree = readWindowTree(x, a);
    std::erase_if(tree, [](const XWindow& w) { return !w.hasWmState && (w.overrideRedirect || !w.viewable); });
    return tree;
  }
  std::vector<XWindow> windows;
  for (uint32_t id : cardinals(stacking.get())) {
    XWindow w;
    w.client = w.topLevel = id;
    windows.push_back(w);
  }
  // Walk up from each client to the child of the root that holds it.
  std::vector<size_t> open(windows.size());
  for (size_t i = 0; i < open.size(); ++i) open[i] = i;
  for (int level = 0; level < kMaxFrameDepth && !open.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (size_t i : open) cookies.push_back(xcb_query_tree(x.get(), windows[i].topLevel));
    std::vector<size_t> next;
    for (size_t k = 0; k < open.size(); ++k) {
      auto r = x.reply<xcb_query_tree_reply_t>(cookies[k].sequence);
      if (!r) {
        windows[open[k]].gone = true;
        continue;
      }
      if (r->parent != x.root() && r->parent != XCB_WINDOW_NONE) {
        windows[open[k]].topLevel = r->parent;
        next.push_back(open[k]);
      }
    }
    open = std::move(next);
  }
  std::erase_if(windows, [](const XWindow& w) { return w.gone; });
  describeClients(x, a, windows);
  measureTopLevels(x, windows);
  applyDesktop(windows, currentDesktop(x, a));
  return windows;
}

std::vector<XWindow> readWindowTree(XConnection& x, const Atoms& a) {
  auto tree = x.need<xcb_query_tree_reply_t>(xcb_query_tree(x.get(), x.root()).sequence, "list its windows");
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  std::vector<XWindow> windows;
  for (int i = 0; i < count; ++i) {
    XWindow w;
    w.client = w.topLevel = children[i];
    windows.push_back(w);
  }
  // The client is the top-level itself when it carries WM_STATE, else the
  // first child that does (the window manager's frame holds it).
  auto hasState = [&](const std::vector<xcb_window_t>& ids) {
    std::vector<xcb_get_property_cookie_t> cookies;
    for (auto id : ids) cookies.push_back(requestProperty(x.get(), id, a[Atoms::wmState], XCB_GET_PROPERTY_TYPE_ANY, 2));
    std::vector<bool> out;
    for (auto k : cookies) {
      auto r = x.reply<xcb_get_property_reply_t>(k.sequence);
      out.push_back(r && r->type != XCB_ATOM_NONE);
    }
    return out;
  };
  if (a[Atoms::wmState] != XCB_ATOM_NONE) {
    std::vector<xcb_window_t> tops;
    for (const auto& w : windows) tops.push_back(w.topLevel);
    auto topHas = hasState(tops);
    std::vector<size_t> search;
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (size_t i = 0; i < windows.size(); ++i) {
      windows[i].hasWmState = topHas[i];
      if (!topHas[i]) {
        search.push_back(i);
        cookies.push_back(xcb_query_tree(x.get(), windows[i].topLevel));
      }
    }
    std::vector<std::pair<size_t, xcb_window_t>> candidates;
    for (size_t k = 0; k < search.size(); ++k) {
      auto r = x.reply<xcb_query_tree_reply_t>(cookies[k].sequence);
      if (!r) continue;
      const xcb_window_t* kids = xcb_query_tree_children(r.get());
      for (int j = 0; j < xcb_query_tree_children_length(r.get()); ++j) candidates.emplace_back(search[k], kids[j]);
    }
    std::vector<xcb_window_t> ids;
    for (auto& [i, id] : candidates) ids.push_back(id);
    auto has = hasState(ids);
    for (size_t k = 0; k < candidates.size(); ++k) {
      XWindow& w = windows[candidates[k].first];
      if (has[k] && !w.hasWmState) {
        w.client = candidates[k].second;
        w.hasWmState = true;
      }
    }
  }
  describeClients(x, a, windows);
  measureTopLevels(x, windows);
  applyDesktop(windows, currentDesktop(x, a));
  return windows;
}

uint32_t monitorID(const xcb_randr_monitor_info_t* m) {
  // A monitor made by hand without an output (xrandr --setmonitor … none)
  // is known by its name atom, which stays while the monitor does.
  return xcb_randr_monitor_info_outputs_length(m) > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
}

std::vector<DisplayDescription> readMonitors(XConnection& x, const Atoms& a) {
  xcb_connection_t* c = x.get();
  bool monitors = false;
  if (x.hasExtension(&xcb_randr_id)) {
    auto v = x.reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5).sequence);
    monitors = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
  }
  std::vector<DisplayDescription> out;
  if (!monitors) {
    // Without RandR monitors the whole screen is one display, known by its
    // root window.
    DisplayDescription d;
    d.displayID = x.root();
    d.bounds = Rect{0, 0, double(x.screen()->width_in_pixels), double(x.screen()->height_in_pixels)};
    d.isMain = true;
    out.push_back(d);
    return out;
  }
  auto r = x.need<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c, x.root(), 1).sequence,
                                                  "list its monitors");
  struct Pending {
    xcb_randr_output_t output = 0;
    xcb_randr_get_output_info_cookie_t info{};
    xcb_randr_get_output_property_cookie_t edid{};
  };
  std::vector<Pending> pending;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    DisplayDescription d;
    Pending p;
    d.displayID = monitorID(m);
    if (xcb_randr_monitor_info_outputs_length(m) > 0) {
      p.output = xcb_randr_monitor_info_outputs(m)[0];
      p.info = xcb_randr_get_output_info(c, p.output, XCB_CURRENT_TIME);
      if (a[Atoms::edid] != XCB_ATOM_NONE)
        p.edid = xcb_randr_get_output_property(c, p.output, a[Atoms::edid], XCB_GET_PROPERTY_TYPE_ANY, 0, 128, 0, 0);
    }
    d.bounds = Rect{double(m->x), double(m->y), double(m->width), double(m->height)};
    d.isMain = m->primary;
    out.push_back(d);
    pending.push_back(p);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (!pending[i].output) continue;
    if (auto info = x.reply<xcb_randr_get_output_info_reply_t>(pending[i].info.sequence)) {
      std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
      out[i].isBuiltin = isBuiltinOutputName(name);
    }
    if (pending[i].edid.sequence) {
      if (auto e = x.reply<xcb_randr_get_output_property_reply_t>(pending[i].edid.sequence); e && e->format == 8) {
        if (auto name = edidMonitorName(xcb_randr_get_output_property_data(e.get()),
                                        static_cast<size_t>(xcb_randr_get_output_property_data_length(e.get()))))
          out[i].localizedName = *name;
      }
    }
  }
  // The main display is the primary monitor, else the first.
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](const auto& d) { return d.isMain; }))
    out.front().isMain = true;
  return out;
}

}  // namespace vorn::x11
