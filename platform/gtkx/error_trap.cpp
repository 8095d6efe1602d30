#include "platform/gtkx/error_trap.h"

#include <gdk/gdkx.h>

#include <unordered_set>

namespace platform::gtkx {

ErrorTrap::ErrorTrap(GdkDisplay* display) : display_(display) {
  XSync(GDK_DISPLAY_XDISPLAY(display_), False);
  gdk_error_trap_push();
}

ErrorTrap::~ErrorTrap() { Failed(); }

bool ErrorTrap::Failed() {
  if (pushed_) {
    XSync(GDK_DISPLAY_XDISPLAY(display_), False);
    failed_ = gdk_error_trap_pop() != 0;
    pushed_ = false;
  }
  return failed_;
}

namespace {

// Window ids come from this process's own range and are not handed out
// again, so a forgiven one never names a live window later.
std::unordered_set<XID>& Forgiven() {
  static std::unordered_set<XID> windows;
  return windows;
}

XErrorHandler& Previous() {
  static XErrorHandler handler = nullptr;
  return handler;
}

int ForgivingHandler(Display* display, XErrorEvent* error) noexcept {
  if (Forgiven().contains(error->resourceid)) return 0;
  return Previous() != nullptr ? Previous()(display, error) : 0;
}

}  // namespace

void ForgiveErrorsOn(Window window) {
  // Installed once, over GDK's, which opened the display before any window.
  static const bool installed = [] {
    Previous() = XSetErrorHandler(&ForgivingHandler);
    return true;
  }();
  static_cast<void>(installed);
  Forgiven().insert(window);
}

}  // namespace platform::gtkx
