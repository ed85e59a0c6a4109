#pragma once
// Owners for what GLib and libatspi hand out: objects whose reference is
// ours to drop, and memory ours to g_free.
#include <glib-object.h>

#include <memory>

namespace vorn {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

/// A GObject (an AtspiAccessible, a GDBusConnection...) whose reference we hold.
template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

}  // namespace vorn
