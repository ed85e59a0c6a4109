#pragma once
// Names of key presses as the event log shows them ("enter", "left", "f5", or
// the character typed), and the keys that a change of a text field's value
// stands for when key presses cannot be seen. Texts are UTF-8; characters are
// user-perceived characters compared by canonical equivalence
// (see UnicodeText.hpp). Results are always well-formed UTF-8.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// Keys that carry a name rather than a character, by virtual key code in the
/// macOS numbering that the event log's key codes follow (36 Return, 48 Tab,
/// 123 Left Arrow, 96 F5, …). 49, the space bar, is named "space".
const std::map<int64_t, std::string_view>& namedKeyCodes();

/// The name of one key press: its table name for a named code (the space bar
/// as " "); otherwise the characters it produced, without control and
/// function-key scalars, lowered and taken without modifiers when Command or
/// Control was held. Absent when nothing showable is left (dead keys, F13 and
/// above, …).
std::optional<std::string> keyName(int64_t code, std::optional<std::string_view> characters,
                                   std::optional<std::string_view> ignoringModifiers, bool commandOrControl);

/// The keys that turn `from` into `to`, taken as one replacement between the
/// common prefix and the common suffix: a "backspace" for each character
/// removed, then each inserted character ("enter" for a line feed, "tab" for
/// a tab, otherwise the character itself). At most `limit` entries, the
/// backspaces counted first; none for a limit of 0 or below.
std::vector<std::string> typedKeys(std::string_view from, std::string_view to, int64_t limit);

}  // namespace vorn
