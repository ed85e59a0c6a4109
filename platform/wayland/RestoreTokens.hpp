#pragma once
// The screen-cast grants the desktop gave us, kept so that later takes ask
// nothing: the portal's restore token of the last share of each kind of
// source, one file per kind in $XDG_STATE_HOME/vorn-recorder-helper/
// (else ~/.local/state/…), mode 0600, replaced atomically.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::wayland {

/// The kinds of source a grant is kept for.
enum class CastSourceKind { monitor, window };

/// Whether `text` has the shape of a restore token (a UUID, as the portal
/// gives them); anything else found in a token file is ignored.
bool isRestoreToken(std::string_view text);

/// The folder the tokens live in, from the environment's values (nullptr
/// when unset); "" when neither names a home.
std::string restoreTokenFolder(const char* stateHome, const char* home);

/// The kept token of `kind`, when there is a well-formed one.
std::optional<std::string> keptRestoreToken(CastSourceKind kind);
/// Keeps `token` for `kind` (written to a new file, then renamed over the
/// old one). Quietly keeps nothing when the folder cannot be written.
void keepRestoreToken(CastSourceKind kind, const std::string& token);
/// Forgets the token of `kind` (the desktop no longer honours it).
void forgetRestoreToken(CastSourceKind kind);

}  // namespace vorn::wayland
