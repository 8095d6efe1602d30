#include "platform/gtkx/xembed_plug.h"

#include <gdk/gdkx.h>

namespace gtkx {

// The embedder may destroy its socket, and the plug's window with it, at any
// moment; the traps swallow the BadWindow instead of ending the program.

bool AwaitsEmbedderMap(GtkPlug* plug) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(plug));
  if (window == nullptr) return false;
  XWindowAttributes attributes{};
  gdk_error_trap_push();
  const Status read =
      XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
  const bool failed = gdk_error_trap_pop() != 0 || read == 0;
  return !failed && attributes.map_state == IsUnmapped;
}

void AnnounceEmbedInfo(GtkPlug* plug) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(plug));
  if (window == nullptr) return;
  const Atom info =
      gdk_x11_get_xatom_by_name_for_display(gdk_drawable_get_display(window), "_XEMBED_INFO");
  // Appending nothing leaves the value exactly as GTK wrote it, yet the
  // server reports a new value all the same.
  const unsigned char nothing = 0;
  gdk_error_trap_push();
  XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), info, info, 32,
                  PropModeAppend, &nothing, 0);
  gdk_error_trap_pop();
}

}  // namespace gtkx
