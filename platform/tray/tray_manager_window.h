// The tray's side of the freedesktop System Tray protocol, as the XEmbed
// route follows it: the window that owns a screen's tray selection, its
// MANAGER announcements and, where the X server has XFIXES, every change of
// the selection's owner.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "platform/gtkx/owned.h"

namespace platform::tray {

// Keeps the window that owns a screen's system tray selection wrapped as a
// GdkWindow, from before GTK's tray icons look it up until the tray is gone.
//
// A tray icon follows the tray manager through a filter that it adds to the
// GdkWindow GDK knows for the manager's window, or to the display-wide list
// when GDK knows none, and it takes the filter off wherever the lookup points
// when it lets go. A tray that docks icons straight into its manager window
// (matchbox-panel) makes the plug wrap that window in between: the filter
// stays on the display-wide list after its icon is freed, and the next
// event that passes it reads freed memory. With the window wrapped first,
// both lookups find the same GdkWindow, and the filter goes with it.
class TrayManagerWindow {
 public:
  // newTray runs when a tray announces itself, before the tray icons hear
  // of it; ownerChanged whenever the selection changes hands (to nobody
  // too), before any announcement that follows. Neither may destroy this
  // object.
  TrayManagerWindow(GdkScreen* screen, std::function<void()> newTray,
                    std::function<void()> ownerChanged);
  // GDK holds the object's address while it watches.
  TrayManagerWindow(const TrayManagerWindow&) = delete;
  TrayManagerWindow& operator=(const TrayManagerWindow&) = delete;
  ~TrayManagerWindow();

  // The window that owns the selection now, or None.
  Window Owner() const;
  // Wraps the selection's owner now, for a tray icon about to look for it.
  void WrapOwner();

 private:
  GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event);
  void Wrap(Window owner);

  GdkDisplay* display_;  // not owned
  Atom selection_;
  Atom manager_;
  Window rootXid_;
  // The X server's code for a change of a selection's owner; none without
  // the XFIXES extension, where only announcements are heard.
  std::optional<int> ownerChangeEvent_;
  std::function<void()> newTray_;
  std::function<void()> ownerChanged_;
  // The wrapped manager window; GDK drops its own hold once the window is
  // destroyed, this one goes with the next manager or the object.
  gtkx::Object<GdkWindow> owner_;  // owns a reference
};

}  // namespace platform::tray
