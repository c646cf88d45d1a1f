#pragma once

#include <string>

namespace tarvex {

// Whether the session names a display that a window could be drawn on: X11
// or Wayland (DISPLAY, WAYLAND_DISPLAY) on Linux; the desktop is always there
// on Windows.
bool DesktopSessionNamed();

// The toolkit platforms (QT_QPA_PLATFORM) to try, in order, when the user has
// named none: on Linux the session's own, then "offscreen", so that a named
// display that cannot be opened is reported in one line rather than aborting
// the toolkit. Empty where the toolkit's own choice always works (Windows).
std::string PlatformsWithFallback();

// The last of those: the platform that draws nowhere.
inline constexpr const char* FALLBACK_PLATFORM = "offscreen";

}  // namespace tarvex
