// A scoped GDK error trap that holds exactly the errors of the requests made
// while it stands. GDK 2's trap swallows whatever error arrives while it is
// pushed and checks nothing when it is popped, yet Xlib sends requests and
// reads their errors later: a trap popped at once lets its own errors
// through to the handler that ends the program, and one pushed over unsent
// requests would swallow errors that are none of its business. So the
// trap meets the server at both ends.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

namespace platform::gtkx {

class ErrorTrap {
 public:
  // Errors of requests made before this point still reach GDK's handler.
  explicit ErrorTrap(GdkDisplay* display);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  // Waits until the server has answered every request made under the
  // trap, lets go of it and says whether any of them failed. Later calls
  // give the same answer.
  bool Failed();

 private:
  GdkDisplay* display_;  // not owned
  bool pushed_ = true;
  bool failed_ = false;
};

// From now on, the X errors of requests on window, a window of this
// process that another client destroyed, are dropped wherever they come
// from. GTK goes on making requests for the resources of a plug whose
// embedder destroyed it (a reparenting, a focus change, a property) at
// times no trap can cover. Every other error still goes to the handler
// that was there before, GDK's, which ends the program.
void ForgiveErrorsOn(Window window);

}  // namespace platform::gtkx
