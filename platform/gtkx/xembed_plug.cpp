#include "platform/gtkx/xembed_plug.h"

#include <gdk/gdkx.h>

#include <utility>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/error_trap.h"

namespace platform::gtkx {

// The embedder may destroy its socket, and the plug's window with it, at any
// moment; the traps hold the BadWindow instead of ending the program.

bool AwaitsEmbedderMap(GtkPlug* plug) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(plug));
  if (window == nullptr) return false;
  XWindowAttributes attributes{};
  ErrorTrap trap(gdk_drawable_get_display(window));
  const Status read =
      XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
  const bool failed = trap.Failed() || read == 0;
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
  const ErrorTrap trap(gdk_drawable_get_display(window));
  XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), info, info, 32,
                  PropModeAppend, &nothing, 0);
}

// A filter of the plug's own window would be freed by GDK while it runs if
// the callback destroyed the window; a display-wide one is not, and it sees
// the event before any window's filter does.
PlugDestructionWatch::PlugDestructionWatch(GtkPlug* plug, std::function<void()> destroyed)
    : window_(Object<GdkWindow>::Share(gtk_widget_get_window(GTK_WIDGET(plug)))),
      destroyed_(std::move(destroyed)) {
  gdk_window_add_filter(nullptr, Thunk<&PlugDestructionWatch::Filter>, this);
}

PlugDestructionWatch::~PlugDestructionWatch() {
  gdk_window_remove_filter(nullptr, Thunk<&PlugDestructionWatch::Filter>, this);
}

GdkFilterReturn PlugDestructionWatch::Filter(GdkXEvent* xevent, GdkEvent* /*event*/) {
  const auto* x = static_cast<XEvent*>(xevent);
  // A window GDK destroyed itself (the icon hidden) is GDK's business.
  if (!window_ || gdk_window_is_destroyed(window_.get())) return GDK_FILTER_CONTINUE;
  if (x->type == ReparentNotify) {
    // When an embedder that kept the window in its save-set dies, the X
    // server hands the window back to the root. GtkPlug hears that in a
    // filter of the window's own, and the tray icon answers by unrealizing
    // itself, which frees that filter list while GDK still walks it; the
    // plug is let go here first.
    if (x->xreparent.window == GDK_WINDOW_XID(window_.get()) &&
        x->xreparent.parent ==
            GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_drawable_get_screen(window_.get())))) {
      Gone();
    }
    return GDK_FILTER_CONTINUE;
  }
  if (x->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  if (x->xdestroywindow.window != GDK_WINDOW_XID(window_.get())) {
    // The plug's inner windows go first; GDK knows some of them (its focus
    // window) by the plug's own GdkWindow.
    if (gdk_window_lookup_for_display(gdk_drawable_get_display(window_.get()),
                                      x->xdestroywindow.window) == window_.get()) {
      ForgiveErrorsOn(x->xdestroywindow.window);
    }
    return GDK_FILTER_CONTINUE;
  }
  ForgiveErrorsOn(x->xdestroywindow.window);
  Gone();
  return GDK_FILTER_CONTINUE;
}

void PlugDestructionWatch::Gone() {
  window_.reset();
  // The callback may destroy this watch; what it runs must not die with it.
  const std::function<void()> destroyed = std::move(destroyed_);
  destroyed();
}

}  // namespace platform::gtkx
