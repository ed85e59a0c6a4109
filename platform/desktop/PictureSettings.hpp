#pragma once
// Where the desktop's own settings name the desktop picture: GNOME and its
// relatives through GSettings, XFCE through its xfconf channel file, and
// window-manager-only sessions through feh's ~/.fehbg.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// A place that can name the desktop picture.
enum class PictureSetting { gnome, cinnamon, mate, xfce, feh };

/// Which settings to read, in order, for a session whose XDG_CURRENT_DESKTOP
/// is `currentDesktop` (colon-separated names, any case). The running
/// desktop's own setting comes first, then feh's; a session that names no
/// desktop we know tries feh, XFCE, then the GSettings desktops.
std::vector<PictureSetting> pictureSettingOrder(std::string_view currentDesktop);

/// Whether the settings of `setting` count only when the user changed them
/// (true for the GSettings desktops when they are not the running desktop:
/// their built-in defaults name pictures of a desktop that is not there).
bool onlyUserValues(std::string_view currentDesktop, PictureSetting setting);

/// The first picture of the feh command line in a ~/.fehbg script.
std::optional<std::string> fehbgPicture(std::string_view script);

/// A local path from a GSettings picture value: a file:// URI or an absolute
/// path; nothing for other URIs and empty values.
std::optional<std::string> pathFromPictureValue(std::string_view value);

/// The picture of an XFCE desktop channel file (xfce4-desktop.xml): the
/// first "last-image" (or older "image-path") of the backdrop, preferring
/// workspace 0.
std::optional<std::string> xfceDesktopPicture(std::string_view channelXml);

/// The picture file the session's desktop is configured with, read from the
/// environment (XDG_CURRENT_DESKTOP, HOME, XDG_CONFIG_HOME) and GSettings.
/// Nothing when no setting names one; never throws. The file is not checked.
std::optional<std::string> configuredPictureFile();

}  // namespace vorn
