// A window's icons from an icon file: every image of it, so the window
// manager can pick the size it shows.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

namespace platform {

// Decodes every image of the icon file bytes and gives them all to window.
// Throws ico::IconError for a damaged file; the window keeps its icons then.
void SetWindowIcons(GtkWindow* window, std::span<const std::uint8_t> iconFile);

}  // namespace platform
