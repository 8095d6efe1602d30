#include "platform/gtkx/foreign_window.h"

#include <gdk/gdkx.h>

#include "platform/gtkx/error_trap.h"

namespace platform::gtkx {
namespace {

// The selection brings the window's other structure events too. Nothing
// here ever heard of them before, so they stay unheard.
GdkFilterReturn PassOnlyDestruction(GdkXEvent* xevent, GdkEvent* /*event*/,
                                    gpointer /*data*/) noexcept {
  return static_cast<XEvent*>(xevent)->type == DestroyNotify ? GDK_FILTER_CONTINUE
                                                             : GDK_FILTER_REMOVE;
}

}  // namespace

void ReleaseWhenDestroyed(GdkWindow* foreign) {
  // The same socket may be docked into again; one filter is enough.
  gdk_window_remove_filter(foreign, PassOnlyDestruction, nullptr);
  gdk_window_add_filter(foreign, PassOnlyDestruction, nullptr);
  // The other client may destroy the window at any moment; the trap then
  // holds the BadWindow instead of ending the program.
  ErrorTrap trap(gdk_drawable_get_display(foreign));
  XSelectInput(GDK_WINDOW_XDISPLAY(foreign), GDK_WINDOW_XID(foreign), StructureNotifyMask);
}

}  // namespace platform::gtkx
