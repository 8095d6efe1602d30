#include "platform/gtkx/foreign_window.h"

#include <gdk/gdkx.h>

#include "platform/gtkx/error_trap.h"

namespace platform::gtkx {
namespace {

// The selection brings the window's other structure events too. Nothing
// here ever heard of them before, so they stay unheard; whatever else the
// window reports, someone asked for, and it passes.
GdkFilterReturn PassOnlyDestruction(GdkXEvent* xevent, GdkEvent* /*event*/,
                                    gpointer /*data*/) noexcept {
  switch (static_cast<XEvent*>(xevent)->type) {
    case CirculateNotify:
    case ConfigureNotify:
    case GravityNotify:
    case MapNotify:
    case ReparentNotify:
    case UnmapNotify:
      return GDK_FILTER_REMOVE;
    default:
      return GDK_FILTER_CONTINUE;
  }
}

}  // namespace

void ReleaseWhenDestroyed(GdkWindow* foreign) {
  Display* xdisplay = GDK_WINDOW_XDISPLAY(foreign);
  const Window xid = GDK_WINDOW_XID(foreign);
  // The other client may destroy the window at any moment; the trap then
  // holds the BadWindow instead of ending the program.
  ErrorTrap trap(gdk_drawable_get_display(foreign));
  // The mask is this connection's on the window, and GTK may have set one
  // there already (on a tray whose socket is its manager window, to hear
  // the tray's orientation): it is added to, never replaced.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(xdisplay, xid, &attributes) == 0) return;
  // GDK hears the destruction already.
  if ((attributes.your_event_mask & StructureNotifyMask) != 0) return;
  // The same socket may be docked into again; one filter is enough.
  gdk_window_remove_filter(foreign, PassOnlyDestruction, nullptr);
  gdk_window_add_filter(foreign, PassOnlyDestruction, nullptr);
  XSelectInput(xdisplay, xid, attributes.your_event_mask | StructureNotifyMask);
}

}  // namespace platform::gtkx
