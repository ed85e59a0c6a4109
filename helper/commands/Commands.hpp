#pragma once
// The handler of each command word. Each lives in the folder of its command
// (commands/<word>/); the front end parses the arguments and calls them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn/core/Json.hpp"

namespace vorn {

Json permissions();                                // perm
void requestPermission(const std::string& kind);  // request: prints its own line
void listSources();                                // sources: prints its own line
void thumbnail(const std::string& kind, uint32_t id, const std::string& outPath, int64_t maxWidth);
void record();  // returns once the take has started; the recorder ends the process
void poster(const std::string& file, double ms, const std::string& outPath);
void transcribe(const std::string& file, const std::optional<std::string>& localeId);
void trim(const std::string& file, double startMs, double endMs, const std::string& outPath);
Json wallpaper(const std::string& outPath, int64_t maxWidth);
/// Takes the process over: `args` starts with "pty"; never returns.
[[noreturn]] void runPty(const std::vector<std::string>& args);

}  // namespace vorn
