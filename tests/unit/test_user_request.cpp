// What a window tells the window manager about the user's request it is
// shown for: the request's time as its user time (the server's time now
// for a request that came without one), the host's token as its startup
// id, and nothing at all when no user's action is being handled, so that
// a window shown on its own takes no focus. The wait for a window's focus
// before a box opens over it ends however the program stops.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// After gtest, which has names that Xlib defines as macros (None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/user_request.h"

namespace {

using platform::UserRequest;
using platform::UserRequestScope;

class UserRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  static Window XidOf(GtkWidget* window) {
    gtk_widget_realize(window);
    return GDK_WINDOW_XID(gtk_widget_get_window(window));
  }

  // One item of a window's property, read back from the server.
  static std::optional<unsigned long> Cardinal(Window window, const char* name, Atom type) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                           &actualType, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (data != nullptr && items == 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return value;
  }

  // _NET_WM_USER_TIME, which GDK keeps on the toplevel's focus window, a
  // child of its own (named in _NET_WM_USER_TIME_WINDOW only where a window
  // manager asks for that).
  static std::optional<unsigned long> UserTime(GtkWidget* window) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    gdk_display_sync(gdk_display_get_default());
    const Window toplevel = XidOf(window);
    if (auto time = Cardinal(toplevel, "_NET_WM_USER_TIME", XA_CARDINAL)) return time;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<unsigned long> time;
    if (XQueryTree(display, toplevel, &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && !time; ++i) {
        time = Cardinal(children[i], "_NET_WM_USER_TIME", XA_CARDINAL);
      }
      if (children != nullptr) XFree(children);
    }
    return time;
  }

  static std::string StartupId(GtkWidget* window) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    gdk_display_sync(gdk_display_get_default());
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, XidOf(window), XInternAtom(display, "_NET_STARTUP_ID", False), 0,
                       256, False, AnyPropertyType, &actualType, &format, &items, &after, &data);
    std::string id = data != nullptr ? reinterpret_cast<const char*>(data) : "";
    if (data != nullptr) XFree(data);
    return id;
  }

  static guint32 ServerTimeNow(GtkWidget* window) {
    gtk_widget_realize(window);
    return gdk_x11_get_server_time(gtk_widget_get_window(window));
  }
};

TEST_F(UserRequestTest, NothingIsMarkedWithoutAUsersAction) {
  platform::gtkx::OwnedWidget window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  platform::gtkx::OwnedWidget untouched(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  EXPECT_FALSE(platform::HandlingUserRequest());
  platform::MarkAsRequested(GTK_WINDOW(window.get()));
  // Not even realised for it: nothing reached the window system.
  EXPECT_FALSE(gtk_widget_get_realized(window.get()));
  EXPECT_EQ(UserTime(window.get()), UserTime(untouched.get()));
  EXPECT_EQ(StartupId(window.get()), "");
}

TEST_F(UserRequestTest, AWindowCarriesTheRequestsTimeAndToken) {
  struct Case {
    const char* what;
    std::string token;
  };
  const Case cases[] = {{"a click on the tray's plug", ""},
                        {"a host's call with its token", "host-item-42_TIME1000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::gtkx::OwnedWidget window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Later than the token's own time: the action's time is what counts.
    const guint32 time = ServerTimeNow(window.get());
    {
      const UserRequestScope scope({time, c.token});
      EXPECT_TRUE(platform::HandlingUserRequest());
      platform::MarkAsRequested(GTK_WINDOW(window.get()));
    }
    EXPECT_FALSE(platform::HandlingUserRequest());
    EXPECT_EQ(UserTime(window.get()), time);
    EXPECT_EQ(StartupId(window.get()), c.token);
  }
}

TEST_F(UserRequestTest, ARequestWithoutATimeTakesTheServersTimeThen) {
  platform::gtkx::OwnedWidget window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const guint32 earlier = ServerTimeNow(window.get());
  const UserRequestScope scope({GDK_CURRENT_TIME, {}});
  platform::MarkAsRequested(GTK_WINDOW(window.get()));
  const auto time = UserTime(window.get());
  if (!time) FAIL() << "the window carries no _NET_WM_USER_TIME";
  EXPECT_GE(*time, earlier);
  EXPECT_LE(*time, ServerTimeNow(window.get()));
}

TEST_F(UserRequestTest, ScopesNestAndTheInnerRequestCounts) {
  platform::gtkx::OwnedWidget first(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  platform::gtkx::OwnedWidget second(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const guint32 outerTime = ServerTimeNow(first.get());
  const UserRequestScope outer({outerTime, {}});
  {
    const UserRequestScope inner({outerTime + 5, {}});
    platform::MarkAsRequested(GTK_WINDOW(first.get()));
  }
  platform::MarkAsRequested(GTK_WINDOW(second.get()));
  EXPECT_EQ(UserTime(first.get()), outerTime + 5);
  EXPECT_EQ(UserTime(second.get()), outerTime);
}

// Says the program is stopping once told to, as the application does after
// Exit is confirmed or a second error comes while the error box is open.
class StoppingSink : public platform::gtkx::ErrorSink {
 public:
  void Report(const std::exception_ptr& /*error*/) noexcept override {}
  bool Stopped() const noexcept override { return stopped; }

  bool stopped = false;

 private:
  platform::gtkx::ErrorSinkRegistration registration_{*this};
};

gboolean Stop(gpointer stopped) {
  *static_cast<bool*>(stopped) = true;
  return G_SOURCE_REMOVE;
}

// A wait that never ends would hang the run: this ends it, failed, instead.
gboolean WaitedForever(gpointer /*unused*/) {
  std::fputs("PresentBeforeBox still waits 10 s after the program stopped\n", stderr);
  std::_Exit(1);
}

TEST_F(UserRequestTest, TheWaitBeforeABoxEndsWhenTheProgramStops) {
  struct Case {
    const char* what;
    bool stoppedBefore;
  };
  const Case cases[] = {{"stopped before the box", true},
                        // First of all that the wait dispatches, ahead of the
                        // window's focus.
                        {"stopped while the box waits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoppingSink sink;
    platform::gtkx::OwnedWidget window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const UserRequestScope scope({ServerTimeNow(window.get()), {}});
    guint stop = 0;
    if (c.stoppedBefore) {
      sink.stopped = true;
    } else {
      stop = g_idle_add_full(G_PRIORITY_HIGH, Stop, &sink.stopped, nullptr);
    }
    const guint watchdog = g_timeout_add_seconds(10, WaitedForever, nullptr);
    platform::PresentBeforeBox(GTK_WINDOW(window.get()));
    g_source_remove(watchdog);
    EXPECT_TRUE(sink.stopped);
    if (stop != 0 && !sink.stopped) g_source_remove(stop);
  }
}

}  // namespace
