#include "platform/user_request.h"

#include <gdk/gdkx.h>

#include <utility>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/signal.h"

namespace platform {
namespace {

UserRequestScope* current = nullptr;  // not owned: the innermost live scope

// How long a box waits for its window to get the focus. A window manager
// that grants it does so within milliseconds; this only bounds the wait on
// one that refuses.
constexpr guint kFocusWaitMs = 500;

// The time of the action being handled for window's sake: the request's,
// the server's now for a request without one, else the event's (none
// outside of an event).
guint32 ActionTime(GtkWindow* window) {
  if (current == nullptr) return gtk_get_current_event_time();
  if (current->Request().time != GDK_CURRENT_TIME) return current->Request().time;
  // Every GDK toplevel hears its own property changes, which is what the
  // server's time is read through.
  return gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(window)));
}

// MarkAsRequested, answering the time it gave the window.
guint32 Mark(GtkWindow* window) {
  if (!HandlingUserRequest()) return GDK_CURRENT_TIME;
  gtk_widget_realize(GTK_WIDGET(window));
  const guint32 time = ActionTime(window);
  // The token first: GTK reads a time out of it, which the action's own
  // time, never earlier, then replaces. A compositor that issued the token
  // knows the window by it, and on a window already shown takes it as a
  // request to activate it.
  if (current != nullptr && !current->Request().activationToken.empty()) {
    gtk_window_set_startup_id(window, current->Request().activationToken.c_str());
  }
  if (time != GDK_CURRENT_TIME) {
    gdk_x11_window_set_user_time(gtk_widget_get_window(GTK_WIDGET(window)), time);
  }
  return time;
}

}  // namespace

UserRequestScope::UserRequestScope(UserRequest request)
    : request_(std::move(request)), outer_(std::exchange(current, this)) {}

UserRequestScope::~UserRequestScope() { current = outer_; }

bool HandlingUserRequest() {
  return current != nullptr || gtk_get_current_event_time() != GDK_CURRENT_TIME;
}

void MarkAsRequested(GtkWindow* window) { Mark(window); }

void PresentAsRequested(GtkWindow* window) { gtk_window_present_with_time(window, Mark(window)); }

// The window manager hears of a box mapped now only after it has heard
// that the window got the focus: both go through the X server in order.
void PresentBeforeBox(GtkWindow* window) {
  PresentAsRequested(window);
  if (gtk_window_is_active(window)) return;
  bool done = false;
  gtkx::OneShot deadline;
  deadline.StartTimeout(kFocusWaitMs, [&done] { done = true; });
  const gtkx::SignalHandler focused =
      gtkx::Connect<void, GParamSpec*>(window, "notify::is-active", [&done, window](GParamSpec*) {
        if (gtk_window_is_active(window)) done = true;
      });
  // One dispatch a turn, and the stop looked for after each: once the
  // program is stopping, the callbacks above are skipped like every other.
  while (!done && !gtkx::Stopped()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace platform
