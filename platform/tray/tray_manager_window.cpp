#include "platform/tray/tray_manager_window.h"

#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include <string>
#include <utility>

#include "platform/gtkx/boundary.h"

namespace platform::tray {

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
  gdk_window_add_filter(nullptr, gtkx::Thunk<&TrayManagerWindow::Filter>, this);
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
  gdk_window_remove_filter(nullptr, gtkx::Thunk<&TrayManagerWindow::Filter>, this);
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
  owner_ = gtkx::Object<GdkWindow>::Adopt(gdk_window_foreign_new_for_display(display_, owner));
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

}  // namespace platform::tray
