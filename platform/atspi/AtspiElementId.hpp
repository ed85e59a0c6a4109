#pragma once
// Where an accessible lives: its application's bus name and its object path.
// libatspi usually hands out one object per element, but comparing these
// does not depend on its cache.
#include <atspi/atspi.h>

#include <string>

namespace vorn {

struct ElementId {
  std::string busName;
  std::string path;
  bool operator==(const ElementId&) const = default;
};

inline ElementId idOf(AtspiAccessible* accessible) {
  ElementId id;
  if (!accessible) return id;
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  if (object->app && object->app->bus_name) id.busName = object->app->bus_name;
  if (object->path) id.path = object->path;
  return id;
}

}  // namespace vorn
