// What becomes of an X protocol error that no trap holds. GDK's own handler
// ends the program at the first one, yet most that reach a tray icon are
// races with other clients: a tray, a window manager or Xwayland destroys a
// window between our request and the server's reading of it, or takes
// ours down with its own, and GTK goes on drawing into what was there.
// None of that is a reason to lose the user's session. So the program's
// handler stands in front of GDK's for good:
//
// - an error naming a resource of another client (outside this
//   connection's id range) is dropped: the race was theirs;
// - an error on a window forgiven below (ours, destroyed by another
//   client) is dropped;
// - any other error is written once to stderr, naming the request, the
//   error and the resource or value, and the program carries on.
//
// Traps are unchanged: GDK 2.24's gdk_error_trap_push puts its own handler
// back for as long as the trap stands and gdk_error_trap_pop restores this
// one, so an error inside a trap is the trap's alone, and never reported.
// Losing the X server is not a protocol error: GDK's I/O error handler
// still ends the program with status 1. Where GDK relied on its handler
// ending the program, the policy's file mends what follows a returning
// one: its XQueryPointer, in front of Xlib's, names no child when it fails.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

namespace platform::gtkx {

// Puts the handler in place for the whole process; later calls do nothing.
// Call once the display is open, before any window is made and while no
// GDK trap stands (a trap popped later would put GDK's handler back).
void InstallXErrorPolicy(GdkDisplay* display);

// From now on, the X errors of requests on window, a window of this
// process that another client destroyed, are dropped wherever they come
// from. GTK goes on making requests for the resources of a plug whose
// embedder destroyed it (a reparenting, a focus change, a property) at
// times no trap can cover.
void ForgiveErrorsOn(Window window);

}  // namespace platform::gtkx
