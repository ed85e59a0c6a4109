// Window kinds from EWMH window types, and the layers they are listed in.
#include "x11/X11WindowLayers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::x11 {
namespace {

TEST(WindowLayer, OnlyOrdinaryApplicationWindowsAreLayerZero) {
  const std::string p = "_NET_WM_WINDOW_TYPE_";
  struct Case {
    std::vector<std::string> types;
    bool transient;
    bool overrideRedirect;
    WindowKind kind;
    bool layerZero;
  } cases[] = {
      {{}, false, false, WindowKind::normal, true},
      {{}, true, false, WindowKind::dialog, true},
      {{p + "NORMAL"}, false, false, WindowKind::normal, true},
      {{p + "DIALOG"}, false, false, WindowKind::dialog, true},
      {{p + "UTILITY"}, false, false, WindowKind::utility, true},
      {{p + "DOCK"}, false, false, WindowKind::dock, false},
      {{p + "DESKTOP"}, false, false, WindowKind::desktop, false},
      {{p + "POPUP_MENU"}, false, false, WindowKind::menu, false},
      {{p + "TOOLTIP"}, false, false, WindowKind::tooltip, false},
      {{p + "NOTIFICATION"}, false, false, WindowKind::notification, false},
      // The first known type wins; unknown ones are skipped.
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", p + "DOCK", p + "NORMAL"}, false, false, WindowKind::dock, false},
      {{p + "NORMAL"}, false, true, WindowKind::normal, false},
  };
  for (const auto& c : cases) {
    // With an empty type list, the transient flag alone decides the kind: false gives normal and
    // true gives dialog, as the first two cases expect.
    WindowKind kind = windowKind(c.types, c.transient);
    // The first type name, or "none" for an empty list, is streamed so a failing case can be told
    // apart from the others.
    EXPECT_EQ(kind, c.kind) << (c.types.empty() ? "none" : c.types.front());
    // Only whether the layer equals zero is checked; the last case shows override-redirect moves
    // even a normal kind off layer zero.
    EXPECT_EQ(windowLayer(kind, c.overrideRedirect) == 0, c.layerZero) << (c.types.empty() ? "none" : c.types.front());
  }
  // These two checks fix only relative order, desktop below normal and dock below menu, not the
  // exact layer numbers.
  EXPECT_LT(windowLayer(WindowKind::desktop, false), windowLayer(WindowKind::normal, false));
  EXPECT_LT(windowLayer(WindowKind::dock, false), windowLayer(WindowKind::menu, false));
}

}  // namespace
}  // namespace vorn::x11
