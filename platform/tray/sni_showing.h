// One showing of the tray icon as a StatusNotifierItem: a bus connection of
// its own, whose unique name is the item's identity for as long as it is
// shown. The item and its menu are exported there, the menu through a relay
// (SniMenuRelay), and the item is registered with the watcher there
// (SniRegistration). Ending the showing closes the connection, and every
// watcher and host lets the item go.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"
#include "platform/tray/sni_item.h"
#include "platform/tray/sni_menu_export.h"
#include "platform/tray/sni_menu_relay.h"
#include "platform/tray/sni_registration.h"

namespace platform::tray {

class SniShowing {
 public:
  // Connects to the bus at address. menuBus is the connection the menu's
  // server uses, the process's shared session connection, where the relay
  // finds the menu; it and item outlive the showing. onOffered runs once the
  // item is on its connection, ready to register; onLost when it cannot be
  // offered, its connection closes, or the watcher will not keep it.
  // firstPauseMs: the registration's (SniRegistration).
  SniShowing(const std::string& address, SniItem& item, GDBusConnection* menuBus,
             std::string wellKnownName, GtkWidget* menu, std::function<void()> onOffered,
             std::function<void()> onLost, guint firstPauseMs);
  ~SniShowing();
  SniShowing(const SniShowing&) = delete;
  SniShowing& operator=(const SniShowing&) = delete;

  // The menu to export from now on (null for none).
  void SetMenu(GtkWidget* menu);
  // The item is on its connection, ready to register.
  bool Offered() const { return registration_ != nullptr; }
  // Registers with the watcher now on the bus, afresh.
  void Register() { registration_->Start(); }

 private:
  void Connected(gtkx::Object<GDBusConnection> bus, const gtkx::Error& error);
  void ExportMenu();
  void CannotOffer(const gtkx::Error& error);

  SniItem& item_;
  GDBusConnection* menuBus_;  // not owned
  const std::string wellKnownName_;
  GtkWidget* menu_;  // not owned
  std::function<void()> onOffered_;
  std::function<void()> onLost_;
  const guint firstPauseMs_;
  gtkx::Cancellable connecting_;
  // Released in reverse order: the registration first, the connection last.
  gtkx::Object<GDBusConnection> bus_;  // owns the showing's connection
  gtkx::SignalHandler closed_;
  std::unique_ptr<SniMenuExport> menuExport_;
  std::unique_ptr<SniMenuRelay> menuRelay_;
  std::unique_ptr<SniRegistration> registration_;
};

}  // namespace platform::tray
