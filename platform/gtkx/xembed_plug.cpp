#include "platform/gtkx/xembed_plug.h"

#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include <string>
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

TrayManagerWindow::TrayManagerWindow(GdkScreen* screen, std::function<void()> newTray,
                                     std::function<void()> ownerChanged)
    : display_(gdk_screen_get_display(screen)),
      selection_(gdk_x11_get_xatom_by_name_for_display(
          display_,
          ("_NET_SYSTEM_TRAY_S" + std::to_string(gdk_screen_get_number(screen))).c_str())),
      manager_(gdk_x11_get_xatom_by_name_for_display(display_, "MANAGER")),
      rootXid_(GDK_WINDOW_XID(gdk_screen_get_root_window(screen))),
      newTray_(std::move(newTray)),
      ownerChanged_(std::move(ownerChanged)) {
  // Display-wide filters see the announcement of a new tray before the
  // root window's, where the tray icons hear it.
  gdk_window_add_filter(nullptr, Thunk<&TrayManagerWindow::Filter>, this);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  int eventBase = 0;
  int errorBase = 0;
  if (XFixesQueryExtension(xdisplay, &eventBase, &errorBase) != 0) {
    ownerChangeEvent_ = eventBase + XFixesSelectionNotify;
    // The request stays with the connection when this object goes: another
    // watcher of the program's may share it, and the events it brings
    // then pass by unheeded.
    XFixesSelectSelectionInput(xdisplay, rootXid_, selection_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  WrapOwner();
}

TrayManagerWindow::~TrayManagerWindow() {
  gdk_window_remove_filter(nullptr, Thunk<&TrayManagerWindow::Filter>, this);
}

Window TrayManagerWindow::Owner() const {
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display_), selection_);
}

void TrayManagerWindow::WrapOwner() { Wrap(Owner()); }

void TrayManagerWindow::Wrap(Window owner) {
  if (owner == None) return;
  if (owner_ && !gdk_window_is_destroyed(owner_.get()) && GDK_WINDOW_XID(owner_.get()) == owner) {
    return;
  }
  // Null for a window already gone; GDK traps that error itself.
  owner_ = Object<GdkWindow>::Adopt(gdk_window_foreign_new_for_display(display_, owner));
}

GdkFilterReturn TrayManagerWindow::Filter(GdkXEvent* xevent, GdkEvent* /*event*/) {
  auto* x = static_cast<XEvent*>(xevent);
  if (ownerChangeEvent_ && x->type == *ownerChangeEvent_) {
    if (reinterpret_cast<XFixesSelectionNotifyEvent*>(x)->selection == selection_) {
      // The event may be stale by now; what counts is who owns it now.
      WrapOwner();
      ownerChanged_();
    }
    return GDK_FILTER_CONTINUE;
  }
  if (x->type != ClientMessage || x->xclient.message_type != manager_ ||
      static_cast<Atom>(x->xclient.data.l[1]) != selection_) {
    return GDK_FILTER_CONTINUE;
  }
  Wrap(static_cast<Window>(x->xclient.data.l[2]));
  // The announcement goes to the root window, but the window it names is
  // the sender's to fill in, and some trays (wmdocker) name none. GDK runs
  // a window's filters by the name alone, so the tray icons, listening on
  // the root window, would never hear of such a tray; the root it is.
  if (x->xclient.window == None) x->xclient.window = rootXid_;
  newTray_();
  return GDK_FILTER_CONTINUE;
}

}  // namespace platform::gtkx
