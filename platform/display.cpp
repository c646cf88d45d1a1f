/*
 * Reads the environment to tell whether a desktop can be reached and which toolkit platforms to
 * try.
 */
#include "platform/display.h"

#include <cstdlib>

namespace tarvex {

namespace {

#ifndef _WIN32
bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0';
}
#endif

}  // namespace

bool DesktopSessionNamed() {
#ifdef _WIN32
    return true;
#else
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
#endif
}

std::string PlatformsWithFallback() {
#ifdef _WIN32
    return {};
#else
    const std::string fallback = FALLBACK_PLATFORM;
    // Gives "wayland;xcb;offscreen" or "xcb;offscreen"; DISPLAY is not consulted here.
    return Named("WAYLAND_DISPLAY") ? "wayland;xcb;" + fallback : "xcb;" + fallback;
#endif
}

}  // namespace tarvex
