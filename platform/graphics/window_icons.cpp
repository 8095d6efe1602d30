/*
 * Turns the images of an icon file into one array of longs and stores it as a window property, or
 * copies that property from one window to another. The array is complete before the window is
 * touched, so an image that fails to decode changes nothing. Both paths end in WriteIcons, which
 * replaces the old value, and neither writes when a GdkWindow is missing.
 */
#include "platform/graphics/window_icons.h"

#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "platform/gtkx/owned.h"

namespace platform::graphics {

namespace {

GdkAtom NetWmIcon() { return gdk_atom_intern_static_string("_NET_WM_ICON"); }

// _NET_WM_ICON's value: for each image its width, its height, then its
// rows as 0xAARRGGBB with straight alpha. Format-32 data travels through
// Xlib as longs, whatever their width.
std::vector<gulong> IconProperty(std::span<const std::uint8_t> iconFile) {
  const auto entries = ListEntries(iconFile);
  std::size_t length = 0;
  for (const auto& entry : entries) {
    // Two longs for width and height plus one per pixel: a 16x16 image takes 258. This sizes the
    // reservation only; the push_back calls set the real length.
    length += 2 + static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height);
  }
  std::vector<gulong> property;
  property.reserve(length);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // One image's pixels at a time: the largest is a quarter of a megabyte.
    const Image image = DecodeEntry(iconFile, i);
    property.push_back(static_cast<gulong>(image.width));
    property.push_back(static_cast<gulong>(image.height));
    const std::uint8_t* p = image.rgba.data();
    const std::uint8_t* end = p + image.rgba.size();
    for (; p != end; p += 4) {
      // Each byte is widened before its shift, since an alpha of 128 or more shifted by 24 would
      // not fit an int. R 0x11, G 0x22, B 0x33, A 0xFF gives 0xFF112233.
      property.push_back(static_cast<gulong>(p[3]) << 24 | static_cast<gulong>(p[0]) << 16 |
                         static_cast<gulong>(p[1]) << 8 | p[2]);
    }
  }
  return property;
}

void WriteIcons(GdkWindow* window, const guchar* data, std::size_t longs) {
  gdk_property_change(window, NetWmIcon(), gdk_atom_intern_static_string("CARDINAL"), 32,
                      GDK_PROP_MODE_REPLACE, data, static_cast<gint>(longs));
}

}  // namespace

void SetWindowIcons(GtkWindow* window, std::span<const std::uint8_t> iconFile) {
  const std::vector<gulong> property = IconProperty(iconFile);
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow == nullptr) return;
  WriteIcons(gdkWindow, reinterpret_cast<const guchar*>(property.data()), property.size());
}

void CopyWindowIcons(GtkWindow* from, GtkWindow* to) {
  GdkWindow* source = gtk_widget_get_window(GTK_WIDGET(from));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(to));
  if (source == nullptr || target == nullptr) return;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint bytes = 0;
  guchar* raw = nullptr;
  if (!gdk_property_get(source, NetWmIcon(), gdk_atom_intern_static_string("CARDINAL"), 0,
                        G_MAXLONG, FALSE, &type, &format, &bytes, &raw)) {
    return;
  }
  const gtkx::Memory<guchar> data(raw);
  if (format == 32 && bytes > 0) {
    // GDK counts bytes in memory, where a format-32 item fills a whole long: with 8-byte longs,
    // 2064 bytes are 258 items.
    WriteIcons(target, data.get(), static_cast<std::size_t>(bytes) / sizeof(glong));
  }
}

}  // namespace platform::graphics
