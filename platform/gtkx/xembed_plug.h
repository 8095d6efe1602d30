// A plug's side of XEmbed: its mapping rule, and its window's death at the
// embedder's hands.
//
// Only the embedder maps a plug: it reads XEMBED_MAPPED from the plug's
// _XEMBED_INFO and is to follow later changes of it through PropertyNotify.
// GTK writes the flag clear when the plug is created and sets it a moment
// after asking to dock, so an embedder that reads the property early and
// starts listening late never sees it set.
//
// The plug's window lives inside the embedder's. An embedder that does not
// put it in its save-set takes it along when it dies, and one may also
// destroy it outright. GDK takes a destruction it did not ask for as a fault
// of its own: it warns, and GTK then tears the plug down with requests on a
// window that no longer exists, whose errors end the program. One that keeps
// it in its save-set gives it back to the root window when it dies, and GTK
// answers that by unrealizing the plug inside GDK's walk of the window's own
// filter list, which the unrealizing frees.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <functional>

#include "platform/gtkx/owned.h"

namespace platform::gtkx {

// Whether the plug's window exists and its embedder has not mapped it.
bool AwaitsEmbedderMap(GtkPlug* plug);

// Has the X server report the plug's _XEMBED_INFO as changed, to whoever
// follows it, without changing its value. A window already gone is left
// as it is.
void AnnounceEmbedInfo(GtkPlug* plug);

// Hears that someone other than GDK destroyed a plug's window, or that its
// embedder's death handed the window back to the root window, before GDK
// does. The callback runs once, inside GDK's handling of the event, before
// any window's own filters, and while GDK still takes the window for alive:
// whatever destroys the plug there (under an ErrorTrap, for the requests it
// makes on a dead window) leaves GDK nothing to warn about and GTK no plug
// to tear down after it. The callback may destroy the watch.
class PlugDestructionWatch {
 public:
  PlugDestructionWatch(GtkPlug* plug, std::function<void()> destroyed);
  // GDK holds the watch's address while it watches.
  PlugDestructionWatch(const PlugDestructionWatch&) = delete;
  PlugDestructionWatch& operator=(const PlugDestructionWatch&) = delete;
  ~PlugDestructionWatch();

 private:
  GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event);
  void Gone();

  Object<GdkWindow> window_;  // owns a reference; null once the callback ran
  std::function<void()> destroyed_;
};

}  // namespace platform::gtkx
