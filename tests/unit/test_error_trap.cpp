// The error trap holds the errors of exactly the requests made under it:
// those Xlib has not even sent when the trap is let go, and none of those
// made before it, which still end the program as GDK's handler does. A
// window another client destroyed can be forgiven for good; no other.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

// After gtest, which has names that Xlib defines as macros (None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/gtkx/error_trap.h"

namespace {

using platform::gtkx::ErrorTrap;
using platform::gtkx::ForgiveErrorsOn;

class ErrorTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    display_ = gdk_display_get_default();
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display_);
  }

  // A window id no window has any more, as one a peer destroyed.
  Window DeadWindow() const {
    const Window window =
        XCreateSimpleWindow(xdisplay_, DefaultRootWindow(xdisplay_), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(xdisplay_, window);
    XSync(xdisplay_, False);
    return window;
  }

  // A request Xlib only queues: its error, if any, comes back later.
  void ChangeProperty(Window window) const {
    const unsigned char nothing = 0;
    XChangeProperty(xdisplay_, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &nothing, 0);
  }

  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
};

TEST_F(ErrorTrapTest, HoldsTheErrorOfAQueuedRequestAndSaysSo) {
  const Window dead = DeadWindow();
  ErrorTrap trap(display_);
  ChangeProperty(dead);
  EXPECT_TRUE(trap.Failed());
  EXPECT_TRUE(trap.Failed()) << "asked again";
}

TEST_F(ErrorTrapTest, HoldsItWhenLetGoByItsEnd) {
  const Window dead = DeadWindow();
  {
    const ErrorTrap trap(display_);
    ChangeProperty(dead);
  }
  // GDK's handler would have ended the process on the way here.
  XSync(xdisplay_, False);
  SUCCEED();
}

TEST_F(ErrorTrapTest, ReportsNothingForRequestsThatSucceed) {
  const Window window =
      XCreateSimpleWindow(xdisplay_, DefaultRootWindow(xdisplay_), 0, 0, 10, 10, 0, 0, 0);
  ErrorTrap trap(display_);
  ChangeProperty(window);
  EXPECT_FALSE(trap.Failed());
  XDestroyWindow(xdisplay_, window);
}

TEST_F(ErrorTrapTest, LeavesTheErrorOfAnEarlierRequestToGdk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChangeProperty(DeadWindow());
        const ErrorTrap trap(display_);
      },
      ::testing::ExitedWithCode(1), "BadWindow");
}

// Each case runs in a child of its own, since the handler, once there, is
// there for the rest of the process.
TEST_F(ErrorTrapTest, ForgivesErrorsOnAForgivenWindowWithoutATrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Window dead = DeadWindow();
        ForgiveErrorsOn(dead);
        ChangeProperty(dead);
        XMapWindow(xdisplay_, dead);
        XSync(xdisplay_, False);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorTrapTest, LeavesErrorsOnAnyOtherWindowToGdk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ForgiveErrorsOn(DeadWindow());
        ChangeProperty(DeadWindow());
        XSync(xdisplay_, False);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
