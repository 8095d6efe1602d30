// A user's request that reaches the program from outside its own windows:
// a click on the tray icon, an item chosen from the icon's menu on a host.
// Window managers bring a window to the front only for a request they can
// tell the user made: by its time (the window's _NET_WM_USER_TIME, the
// time in _NET_ACTIVE_WINDOW) and, on a Wayland session, by the activation
// token the host hands over, which an X11 window shows as its startup id.
// A route makes a request current while the handlers it raises run;
// windows shown and boxes opened meanwhile carry it to the window manager.
// Without one, the X event GTK is dispatching (a click on one of our own
// windows) stands for the user's request, as it always did.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace platform {

struct UserRequest {
  // The X server time of the user's action. GDK_CURRENT_TIME for an action
  // that came without one (a host's call over D-Bus): the server's own
  // time is read when a window needs it, which is later than anything the
  // user did before.
  guint32 time = GDK_CURRENT_TIME;
  // The host's activation token for the action (a startup notification
  // id), or empty.
  std::string activationToken;
};

// Makes a request current for as long as it lives. Scopes nest: a box
// opened for one request may see the user click the icon again.
class UserRequestScope {
 public:
  explicit UserRequestScope(UserRequest request);
  ~UserRequestScope();
  UserRequestScope(const UserRequestScope&) = delete;
  UserRequestScope& operator=(const UserRequestScope&) = delete;

  const UserRequest& Request() const { return request_; }

 private:
  UserRequest request_;
  UserRequestScope* outer_;  // not owned: the scope this one is nested in
};

// Whether the program is handling something the user did: a current
// request, or a user's X event on one of its windows.
bool HandlingUserRequest();

// Readies window, shown or about to be, to be taken for the user's
// request: its user time and, given a token, its startup id. Does nothing
// while no user's action is being handled, so that nothing takes the focus
// the user did not ask for.
void MarkAsRequested(GtkWindow* window);

// Shows window and brings it to the front as the user's request.
void PresentAsRequested(GtkWindow* window);

// Presents window, then waits a moment at most until the window manager
// has given it the focus, for a box about to open over it: some window
// managers (openbox) give a new box the focus only while the window it
// belongs to has it, as they see it when the box maps. A program that is
// stopping waits no longer.
void PresentBeforeBox(GtkWindow* window);

}  // namespace platform
