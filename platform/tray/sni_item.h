// The StatusNotifierItem object that hosts read and call: its interface, its
// properties (the program's title, the image as pixels, the hint, the menu's
// path) and what a host's calls mean (a click on the icon, a request for its
// menu). It keeps its state between showings and is exported on each
// showing's own connection.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <string>

#include "platform/gtkx/owned_gio.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

inline constexpr const char* kSniItemPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/StatusNotifierItem/Menu";

class SniItem {
 public:
  // title: the item's id and title, the program's.
  SniItem(TrayRouteEvents& events, std::string title);
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  void SetHint(const std::string& hint);
  void SetImage(GdkPixbuf* pixbuf);
  // Whether the Menu property names kSniMenuPath.
  void SetMenuExported(bool exported) { menuExported_ = exported; }

  // Registers the object on bus until Withdraw; it is Active while there.
  bool Export(GDBusConnection* bus, gtkx::Error& error);
  // Tells a host that knows the item that it is Passive now, when told is
  // true, and takes the object off its connection.
  void Withdraw(bool told);

  // The user's request that a host's action at time makes: with the token
  // the host handed over for it, if any, which is good for that one action.
  UserRequest TakeRequest(guint32 time);

 private:
  void MethodCalled(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
  GVariant* PropertyRead(GDBusConnection* bus, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* property, GError** error) const;
  void Emit(const char* signal, GVariant* parameters);

  TrayRouteEvents& events_;
  const std::string title_;
  std::string hint_;
  gtkx::Variant pixmaps_;  // a(iiay), the image and a smaller copy
  bool menuExported_ = false;
  std::string activationToken_;     // from the host, for its next call
  GDBusConnection* bus_ = nullptr;  // not owned: the registration keeps it
  gtkx::ObjectRegistration object_;
};

}  // namespace platform::tray
