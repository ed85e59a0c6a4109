#pragma once
// The application in front as the accessibility bus tells it, for sessions
// whose display server tells an application nothing of other applications'
// windows (Wayland): the top-level element in the state ACTIVE, followed
// through the toolkits' "window:activate" and "window:deactivate" events and
// its name's changes, its process asked of the bus daemon by its
// application's bus name.
//
// The watch lives on the main thread, where libatspi does; it is started
// there by the first reader and kept for the process's life. A read only
// copies what the watch last saw, from any one thread at a time.
#include <cstdint>
#include <memory>

#include "Accessibility.hpp"

namespace vorn {

std::unique_ptr<FrontWindowReader> makeAtspiFrontWindowReader();

/// The process of the application in front as the watch last saw it (0 when
/// none or not known), without copying anything else: for a key's owner at
/// the moment the bus tells of the key.
int32_t atspiFrontProcess();

}  // namespace vorn
