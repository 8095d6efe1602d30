// The item's menu where hosts look for it: on the item's own connection.
//
// libdbusmenu serves the menu, but only on the process's shared session
// connection, while a host reads the item's Menu path on the item's bus
// name. The relay answers there: every call (properties too) goes on
// unchanged to the menu's server and its reply comes back, and each signal
// the server emits is emitted again from the item's connection.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/gtkx/owned_gio.h"

namespace platform::tray {

class SniMenuRelay {
 public:
  // The menu served at path on menuBus is offered at the same path on
  // itemBus. Neither connection is owned; both outlive the relay.
  SniMenuRelay(GDBusConnection* itemBus, GDBusConnection* menuBus, std::string path);
  SniMenuRelay(const SniMenuRelay&) = delete;
  SniMenuRelay& operator=(const SniMenuRelay&) = delete;

 private:
  void MethodCalled(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
  static void Answered(GObject* bus, GAsyncResult* result, gpointer invocation) noexcept;
  void MenuSignal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                  const gchar* interface, const gchar* signal, GVariant* parameters);

  GDBusConnection* itemBus_;  // not owned
  const std::string menuOwner_;
  const std::string path_;
  gtkx::Cancellable pending_;  // every forwarded call; they end with the relay
  gtkx::SignalSubscription signals_;
  gtkx::ObjectRegistration object_;
};

}  // namespace platform::tray
