// A window's icons from an icon file: every image of it, so the window
// manager can pick the size it shows.
//
// The images go straight into the window's _NET_WM_ICON property and the
// pixels are dropped: a GTK icon list would keep every image as a pixbuf
// for the life of the window, and draw the legacy WM_HINTS icon pixmap
// through a shared-memory scratch image that stays mapped. The window
// managers the program meets read _NET_WM_ICON first and fall back to
// WM_HINTS only without it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

namespace platform::graphics {

// Decodes every image of the icon file bytes and gives them all to window,
// which must be realized. Throws IconError for a damaged file; the
// window keeps its icons then.
void SetWindowIcons(GtkWindow* window, std::span<const std::uint8_t> iconFile);

// Gives to, realized and not yet mapped, the icons SetWindowIcons gave
// from: a box on top of a window carries its icons, as it would inherit a
// GTK icon list. GTK clears the icons of a window without an icon list when
// it realizes it, hence not before.
void CopyWindowIcons(GtkWindow* from, GtkWindow* to);

}  // namespace platform::graphics
