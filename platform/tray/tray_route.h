// The narrow interface between a tray icon and one way of reaching the
// desktop's notification area. The tray icon holds the icon's state (image,
// hint, menu, visibility) and hands it to its route; a route translates that
// state into its protocol and the protocol's events back into clicks and
// menu requests, keeping what its protocol needs besides (what it last
// showed, the tray or watcher it reached, its pauses before trying again).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/menus.h"
#include "platform/user_request.h"

namespace platform::tray {

class TrayRoute;

class TrayRouteEvents {
 public:
  virtual ~TrayRouteEvents() = default;
  // The primary button was released over the icon (or the host activated
  // it): the user's request, which the click's handlers run with.
  virtual void RouteClicked(UserRequest request) = 0;
  // The menu was asked for, to open where placement says.
  virtual void RouteMenuRequested(guint button, guint32 time, MenuPlacement placement) = 0;
  // Hands route the icon's whole state (image, hint, menu, then
  // visibility), for a route that takes over from another.
  virtual void RouteReplayState(TrayRoute& route) = 0;
  // The route's AreaPresent() has become the desktop's answer.
  virtual void RouteAreaKnown() = 0;
};

class TrayRoute {
 public:
  virtual ~TrayRoute() = default;

  virtual void SetVisible(bool visible) = 0;
  virtual void SetHint(const std::string& hint) = 0;
  // pixbuf is the tray icon's whole image, or null for none; not owned, and
  // only valid during the call (routes keep their own reference).
  virtual void SetImage(GdkPixbuf* pixbuf) = 0;
  // The GtkMenu the icon offers, or null; not owned, it outlives the route's
  // use of it (the tray icon sets null before the menu goes).
  virtual void SetMenu(GtkWidget* menu) = 0;
  // Whether the desktop offers this route's kind of notification area now.
  virtual bool AreaPresent() const = 0;
  // Whether AreaPresent() is the desktop's answer rather than the one in
  // force while the desktop is still being asked.
  virtual bool AreaKnown() const { return true; }
};

// Makes the route a tray icon talks to, reporting to events (the icon).
using TrayRouteFactory = std::function<std::unique_ptr<TrayRoute>(TrayRouteEvents& events)>;

}  // namespace platform::tray
