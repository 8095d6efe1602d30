#include "platform/graphics/window_icons.h"

#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "platform/gtkx/owned.h"

namespace platform {

namespace {

GdkAtom NetWmIcon() { return gdk_atom_intern_static_string("_NET_WM_ICON"); }

// _NET_WM_ICON's value: for each image its width, its height, then its
// rows as 0xAARRGGBB with straight alpha. Format-32 data travels through
// Xlib as longs, whatever their width.
std::vector<gulong> IconProperty(std::span<const std::uint8_t> iconFile) {
  const auto entries = ico::ListEntries(iconFile);
  std::size_t length = 0;
  for (const auto& entry : entries) {
    length += 2 + static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height);
  }
  std::vector<gulong> property;
  property.reserve(length);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // One image's pixels at a time: the largest is a quarter of a megabyte.
    const ico::Image image = ico::DecodeEntry(iconFile, i);
    property.push_back(static_cast<gulong>(image.width));
    property.push_back(static_cast<gulong>(image.height));
    const std::uint8_t* p = image.rgba.data();
    const std::uint8_t* end = p + image.rgba.size();
    for (; p != end; p += 4) {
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

// A transient box realized while its parent held no GTK icon list has had
// _NET_WM_ICON deleted by GTK; it gets its parent's, just before it maps,
// so the window manager sees them when it takes the box on.
gboolean CopyParentIcons(GSignalInvocationHint* /*hint*/, guint count, const GValue* params,
                         gpointer /*data*/) {
  if (count < 1) return TRUE;
  gpointer instance = g_value_get_object(&params[0]);
  // Menus and tooltips are popups, which carry no icons.
  if (!GTK_IS_WINDOW(instance) ||
      gtk_window_get_window_type(GTK_WINDOW(instance)) != GTK_WINDOW_TOPLEVEL) {
    return TRUE;
  }
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(instance));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(instance));
  if (parent == nullptr || own == nullptr) return TRUE;
  GdkWindow* parentWindow = gtk_widget_get_window(GTK_WIDGET(parent));
  if (parentWindow == nullptr) return TRUE;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint bytes = 0;
  guchar* raw = nullptr;
  if (gdk_property_get(parentWindow, NetWmIcon(), gdk_atom_intern_static_string("CARDINAL"), 0,
                       G_MAXLONG, FALSE, &type, &format, &bytes, &raw)) {
    const gtkx::Memory<guchar> data(raw);
    if (format == 32 && bytes > 0)
      WriteIcons(own, data.get(), static_cast<std::size_t>(bytes) / sizeof(glong));
  }
  return TRUE;  // stays for every box to come
}

void FollowIntoTransientBoxes() {
  static bool hooked = false;
  if (hooked) return;
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, CopyParentIcons, nullptr,
                             nullptr);
  hooked = true;
}

}  // namespace

void SetWindowIcons(GtkWindow* window, std::span<const std::uint8_t> iconFile) {
  const std::vector<gulong> property = IconProperty(iconFile);
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow == nullptr) return;
  WriteIcons(gdkWindow, reinterpret_cast<const guchar*>(property.data()), property.size());
  FollowIntoTransientBoxes();
}

}  // namespace platform
