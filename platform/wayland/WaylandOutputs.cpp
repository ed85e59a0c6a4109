// Bounded reads from the compositor (WaylandConnection.hpp).
#include "wayland/WaylandOutputs.hpp"

#include <wayland-client.h>

#include <cstring>
#include <memory>

#include "ScreenCaptureService.hpp"
#include "wayland/WaylandConnection.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace vorn::wayland {
namespace {

using Clock = std::chrono::steady_clock;

struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  WaylandOutput info;
  bool haveLogical = false;
  int geometryX = 0, geometryY = 0;
};

/// Everything bound on the connection, released together.
struct Registry {
  wl_registry* registry = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  zxdg_output_manager_v1* manager = nullptr;
  bool listsWindows = false;

  ~Registry() {
    for (auto& o : outputs) {
      if (o->xdg) zxdg_output_v1_destroy(o->xdg);
      wl_output_destroy(o->output);
    }
    if (manager) zxdg_output_manager_v1_destroy(manager);
    if (registry) wl_registry_destroy(registry);
  }
};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                    const char* model, int32_t) {
  auto* o = static_cast<Output*>(data);
  o->geometryX = x;
  o->geometryY = y;
  o->info.model = model ? model : "";
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* o = static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->info.pixelWidth = width;
    o->info.pixelHeight = height;
  }
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->info.scale = factor; }
void outputName(void* data, wl_output*, const char* name) { static_cast<Output*>(data)->info.name = name; }
void outputDescription(void* data, wl_output*, const char* description) {
  static_cast<Output*>(data)->info.description = description;
}
const wl_output_listener kOutputListener = {outputGeometry, outputMode,        outputDone,
                                            outputScale,    outputName,        outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->info.logical.x = x;
  o->info.logical.y = y;
  o->haveLogical = true;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<Output*>(data);
  o->info.logical.w = w;
  o->info.logical.h = h;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  auto* o = static_cast<Output*>(data);
  if (o->info.name.empty()) o->info.name = name;
}
void xdgDescription(void* data, zxdg_output_v1*, const char* description) {
  auto* o = static_cast<Output*>(data);
  if (o->info.description.empty()) o->info.description = description;
}
const zxdg_output_v1_listener kXdgListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* r = static_cast<Registry*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    r->outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, "zwlr_foreign_toplevel_manager_v1") == 0) {
    r->listsWindows = true;
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    r->manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

}  // namespace

uint32_t displayIdForConnector(std::string_view connector) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : connector) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

bool isBuiltinConnector(std::string_view connector) {
  for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
    if (connector.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::vector<WaylandOutput> readOutputs(std::chrono::milliseconds limit, bool* listsWindows) {
  const auto deadline = Clock::now() + limit;
  const auto display = connectCompositor();
  Registry r;  // released before the connection
  r.registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(r.registry, &kRegistryListener, &r);
  roundtrip(display.get(), deadline);  // the globals
  if (listsWindows) *listsWindows = r.listsWindows;
  if (r.manager)
    for (auto& o : r.outputs) {
      o->xdg = zxdg_output_manager_v1_get_xdg_output(r.manager, o->output);
      zxdg_output_v1_add_listener(o->xdg, &kXdgListener, o.get());
    }
  roundtrip(display.get(), deadline);  // each output's description
  std::vector<WaylandOutput> out;
  for (auto& o : r.outputs) {
    WaylandOutput info = o->info;
    if (!o->haveLogical) {
      // No xdg_output: the compositor's own position, the mode divided by
      // the scale.
      const int scale = info.scale > 0 ? info.scale : 1;
      info.logical = Rect{static_cast<double>(o->geometryX), static_cast<double>(o->geometryY),
                          static_cast<double>(info.pixelWidth / scale), static_cast<double>(info.pixelHeight / scale)};
    }
    info.displayID = displayIdForConnector(info.name);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vorn::wayland
