/*
 * Brackets X requests between two XSync round trips; the destructor ends the trap through Failed()
 * unless a caller already has.
 */
#include "platform/gtkx/error_trap.h"

#include <gdk/gdkx.h>

namespace platform::gtkx {

ErrorTrap::ErrorTrap(GdkDisplay* display) : display_(display) {
  XSync(GDK_DISPLAY_XDISPLAY(display_), False);
  gdk_error_trap_push();
}

ErrorTrap::~ErrorTrap() { Failed(); }

bool ErrorTrap::Failed() {
  // Popped once only: a second pop would take an enclosing trap off GDK's stack.
  if (pushed_) {
    XSync(GDK_DISPLAY_XDISPLAY(display_), False);
    failed_ = gdk_error_trap_pop() != 0;
    pushed_ = false;
  }
  return failed_;
}

}  // namespace platform::gtkx
