// A scoped GDK error trap that holds exactly the errors of the requests made
// while it stands. GDK 2's trap swallows whatever error arrives while it is
// pushed and checks nothing when it is popped, yet Xlib sends requests and
// reads their errors later: a trap popped at once lets its own errors
// through to the process's handler, which reports them as faults, and one
// pushed over unsent requests would swallow errors that are none of its
// business. So the trap meets the server at both ends.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

// The handler outside every trap, and ForgiveErrorsOn, which the trap's
// users call for the windows they find destroyed.
#include "platform/gtkx/x_error_policy.h"

namespace platform::gtkx {

class ErrorTrap {
 public:
  // Errors of requests made before this point still reach the process's
  // handler (InstallXErrorPolicy), or GDK's where none was installed.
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

}  // namespace platform::gtkx
