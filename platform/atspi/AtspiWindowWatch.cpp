// The window-destroyed watch on AT-SPI. libatspi delivers its events on the
// default GLib main context, which the main thread runs; every call here is
// made on that thread.
#include <atspi/atspi.h>

#include <cmath>
#include <limits>
#include <string>

#include "WindowElementWatch.hpp"
#include "atspi/AtspiConnection.hpp"
#include "atspi/AtspiElementId.hpp"
#include "atspi/GObjectPointers.hpp"

namespace vorn {

namespace {

std::string nameOf(AtspiAccessible* accessible) {
  std::unique_ptr<gchar, GFree> name(atspi_accessible_get_name(accessible, nullptr));
  return name ? std::string(name.get()) : std::string();
}

/// How far the element's centre lies from the frame's centre; infinite when
/// it has no extents.
double distanceFrom(AtspiAccessible* accessible, const Rect& frame) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return std::numeric_limits<double>::infinity();
  std::unique_ptr<AtspiRect, GFree> extents(
      atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr));
  if (!extents) return std::numeric_limits<double>::infinity();
  const double dx = (extents->x + extents->width / 2.0) - (frame.minX() + frame.width() / 2);
  const double dy = (extents->y + extents->height / 2.0) - (frame.minY() + frame.height() / 2);
  return std::hypot(dx, dy);
}

/// The top-level element of process `pid` named `title`, the nearest to
/// `frame` when several are.
Ref<AtspiAccessible> findWindow(int32_t pid, const std::string& title, const Rect& frame) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  Ref<AtspiAccessible> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  const gint apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < apps; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app || static_cast<int64_t>(atspi_accessible_get_process_id(app.get(), nullptr)) != pid) continue;
    const gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
    for (gint k = 0; k < windows; ++k) {
      Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), k, nullptr));
      if (!window || nameOf(window.get()) != title) continue;
      const double distance = distanceFrom(window.get(), frame);
      if (!best || distance < bestDistance) {
        best = std::move(window);
        bestDistance = distance;
      }
    }
  }
  return best;
}

// The events that mean the element is gone: the toolkit destroys the window,
// the element turns defunct, or the whole application leaves the bus.
constexpr const char* kWindowDestroyed = "window:destroy";
constexpr const char* kDefunct = "object:state-changed:defunct";
constexpr const char* kChildRemoved = "object:children-changed:remove";

class AtspiWindowWatch final : public WindowElementWatch {
 public:
  AtspiWindowWatch(ElementId element, std::function<void()> onDestroyed)
      : element_(std::move(element)), onDestroyed_(std::move(onDestroyed)) {
    listener_.reset(atspi_event_listener_new(&AtspiWindowWatch::received, this, nullptr));
  }

  ~AtspiWindowWatch() override {
    for (const char* type : registered_) atspi_event_listener_deregister(listener_.get(), type, nullptr);
  }

  bool listen() {
    for (const char* type : {kWindowDestroyed, kDefunct, kChildRemoved}) {
      if (!atspi_event_listener_register(listener_.get(), type, nullptr)) return false;
      registered_.push_back(type);
    }
    return true;
  }

 private:
  static void received(AtspiEvent* event, void* self) {
    static_cast<AtspiWindowWatch*>(self)->handle(*event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  void handle(const AtspiEvent& event) {
    if (fired_ || !event.type) return;
    const std::string type = event.type;
    bool gone = false;
    if (type == kWindowDestroyed) {
      gone = idOf(event.source) == element_;
    } else if (type.rfind(kDefunct, 0) == 0) {
      gone = event.detail1 != 0 && idOf(event.source) == element_;
    } else if (type.rfind(kChildRemoved, 0) == 0 && G_VALUE_HOLDS_OBJECT(&event.any_data)) {
      // An application leaving the desktop takes its windows with it.
      auto* removed = static_cast<AtspiAccessible*>(g_value_get_object(&event.any_data));
      gone = removed && ATSPI_IS_ACCESSIBLE(removed) && idOf(removed).busName == element_.busName &&
             idOf(event.source).busName != element_.busName;
    }
    if (!gone) return;
    fired_ = true;
    if (onDestroyed_) onDestroyed_();
  }

  ElementId element_;
  std::function<void()> onDestroyed_;
  Ref<AtspiEventListener> listener_;
  std::vector<const char*> registered_;
  bool fired_ = false;
};

}  // namespace

std::unique_ptr<WindowElementWatch> watchWindowElement(int32_t pid, const std::string& title, const Rect& frame,
                                                       int timeoutMs, std::function<void()> onDestroyed) {
  if (!atspiReady(timeoutMs)) return nullptr;
  Ref<AtspiAccessible> window = findWindow(pid, title, frame);
  if (!window) return nullptr;
  auto watch = std::make_unique<AtspiWindowWatch>(idOf(window.get()), std::move(onDestroyed));
  if (!watch->listen()) return nullptr;
  return watch;
}

}  // namespace vorn
