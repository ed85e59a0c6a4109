#pragma once
// One JSON type for the whole helper: keys keep the order in which they were
// inserted (output lines are never sorted).
#include <nlohmann/json.hpp>

namespace vorn {
using Json = nlohmann::ordered_json;
}
