#include "commands/record/RecordConfig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace vorn {

namespace {

// A map-backed document: lookups stay logarithmic however many unknown keys
// a line carries.
using Value = nlohmann::json;

/// The frame rate of a take when the host gives none, and the highest one:
/// the capture and encoder path is sized for 30 frames per second.
constexpr int64_t kDefaultFps = 30;
constexpr int64_t kLowestFps = 1;

[[noreturn]] void fail(const std::string& text) { throw RecordConfigError(text); }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

/// How a value shows in a message: numbers as written, other kinds by name.
std::string shown(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return value.dump();
    default:
      return "another kind of value";
  }
}

[[noreturn]] void wrongType(const std::string& path, const char* wanted, const Value& value) {
  fail(quoted(path) + " must be " + wanted + ", not " + shown(value) + ".");
}

const Value& required(const Value& object, const char* key, const std::string& path) {
  auto it = object.find(key);
  if (it == object.end()) fail(quoted(path) + " is missing.");
  return *it;
}

/// An optional key: nullptr when absent or null.
const Value* optional(const Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string asString(const Value& value, const std::string& path) {
  if (!value.is_string()) wrongType(path, "a string", value);
  return value.get<std::string>();
}

bool asBool(const Value& value, const std::string& path) {
  if (!value.is_boolean()) wrongType(path, "true or false", value);
  return value.get<bool>();
}

double asDouble(const Value& value, const std::string& path) {
  if (!value.is_number()) wrongType(path, "a number", value);
  return value.get<double>();
}

const Value& asObject(const Value& value, const std::string& path) {
  if (!value.is_object()) wrongType(path, "an object", value);
  return value;
}

int64_t asInteger(const Value& value, const std::string& path, int64_t lowest, int64_t highest) {
  auto outOfRange = [&] {
    fail(quoted(path) + " must be an integer from " + std::to_string(lowest) + " to " + std::to_string(highest) +
         ", not " + shown(value) + ".");
  };
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(highest)) outOfRange();
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    if (number < lowest || number > highest) outOfRange();
    return number;
  }
  // The parser reads a number written with a fraction or an exponent (30.0,
  // 1e1), and a whole number beyond 64 bits, as floating point. Standard
  // decoders take such a number for an integer when its value is whole, so
  // only a fractional value is of the wrong kind.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number) {
      // Every whole double in [-2^63, 2^63) is an int64_t exactly.
      if (number < -0x1p63 || number >= 0x1p63) outOfRange();
      const auto whole = static_cast<int64_t>(number);
      if (whole < lowest || whole > highest) outOfRange();
      return whole;
    }
  }
  wrongType(path, "an integer", value);
}

/// nlohmann's own text without its "[json.exception.…] " tag.
std::string parserMessage(const Value::exception& error) {
  std::string text = error.what();
  if (auto tagEnd = text.find("] "); text.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos)
    text.erase(0, tagEnd + 2);
  return text;
}

RecordConfig::Target decodeTarget(const Value& object) {
  RecordConfig::Target target;
  target.kind = asString(required(object, "kind", "target.kind"), "target.kind");
  constexpr int64_t idMax = std::numeric_limits<uint32_t>::max();
  if (const auto* v = optional(object, "displayId"))
    target.displayId = static_cast<uint32_t>(asInteger(*v, "target.displayId", 0, idMax));
  if (const auto* v = optional(object, "windowId"))
    target.windowId = static_cast<uint32_t>(asInteger(*v, "target.windowId", 0, idMax));
  if (const auto* v = optional(object, "x")) target.x = asDouble(*v, "target.x");
  if (const auto* v = optional(object, "y")) target.y = asDouble(*v, "target.y");
  if (const auto* v = optional(object, "w")) target.w = asDouble(*v, "target.w");
  if (const auto* v = optional(object, "h")) target.h = asDouble(*v, "target.h");
  return target;
}

}  // namespace

RecordConfig RecordConfig::decode(std::string_view line) {
  Value root;
  try {
    root = Value::parse(line.begin(), line.end());
  } catch (const Value::exception& error) {
    fail(parserMessage(error));
  }
  if (!root.is_object()) fail("the config must be a JSON object, not " + shown(root) + ".");

  constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
  constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
  RecordConfig config;
  config.outDir = asString(required(root, "outDir", "outDir"), "outDir");
  // A path reaches the system as a C string, which ends at the first NUL:
  // the take would be made at a shorter path than the host named.
  if (config.outDir.find('\0') != std::string::npos) fail(quoted("outDir") + " must be a path without NUL characters.");
  config.target = decodeTarget(asObject(required(root, "target", "target"), "target"));
  if (const auto* v = optional(root, "fps")) config.fps = asInteger(*v, "fps", int64Min, int64Max);
  if (const auto* v = optional(root, "maxEncoded")) {
    const Value& size = asObject(*v, "maxEncoded");
    config.maxEncoded = Size{asInteger(required(size, "w", "maxEncoded.w"), "maxEncoded.w", int64Min, int64Max),
                             asInteger(required(size, "h", "maxEncoded.h"), "maxEncoded.h", int64Min, int64Max)};
  }
  if (const auto* v = optional(root, "systemAudio")) config.systemAudio = asBool(*v, "systemAudio");
  if (const auto* v = optional(root, "micId")) config.micId = asString(*v, "micId");
  if (const auto* v = optional(root, "cameraId")) config.cameraId = asString(*v, "cameraId");
  if (const auto* v = optional(root, "excludePids")) {
    if (!v->is_array()) wrongType("excludePids", "an array", *v);
    std::vector<int32_t> pids;
    pids.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      pids.push_back(static_cast<int32_t>(asInteger((*v)[i], "excludePids[" + std::to_string(i) + "]",
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max())));
    }
    config.excludePids = std::move(pids);
  }
  return config;
}

int64_t RecordConfig::frameRate() const {
  return fps ? std::clamp(*fps, kLowestFps, kDefaultFps) : kDefaultFps;
}

PixelSize RecordConfig::maxEncodedSize() const {
  return maxEncoded ? PixelSize{maxEncoded->w, maxEncoded->h} : SizingLimits::encodedMax;
}

std::set<int32_t> RecordConfig::excludedPids() const {
  return excludePids ? std::set<int32_t>(excludePids->begin(), excludePids->end()) : std::set<int32_t>();
}

}  // namespace vorn
