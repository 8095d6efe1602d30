// The tray route to a StatusNotifierItem host (a panel that shows items
// published on the session bus). Each time the icon is shown the item gets
// a bus connection of its own: the item and its menu (com.canonical.dbusmenu)
// are exported there and registered with the watcher (SniRegistration).
// Hiding closes that connection, and every watcher and host lets the item
// go. The image travels as pixels.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"
#include "platform/tray/sni_host_watch.h"
#include "platform/tray/sni_menu_relay.h"
#include "platform/tray/sni_registration.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

class SniRoute : public TrayRoute {
 public:
  // bus is the session bus; onAreaChange runs whenever AreaPresent() may
  // have changed.
  // title: the item's id and title, the program's.
  SniRoute(TrayRouteEvents& events, GDBusConnection* bus, std::string title,
           std::function<void()> onAreaChange);
  ~SniRoute() override;
  SniRoute(const SniRoute&) = delete;
  SniRoute& operator=(const SniRoute&) = delete;

  void SetVisible(bool visible) override;
  void SetHint(const std::string& hint) override;
  void SetImage(GdkPixbuf* pixbuf) override;
  void SetMenu(GtkWidget* menu) override;
  // A watcher with a registered host is on the bus, and has not given up
  // keeping the item.
  bool AreaPresent() const override;

 private:
  // What the item's host may call and read.
  void MethodCalled(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
  GVariant* PropertyRead(GDBusConnection* bus, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* property, GError** error) const;

  void Publish();
  void ItemBusReady(gtkx::Object<GDBusConnection> itemBus, const gtkx::Error& error);
  void Offer(gtkx::Object<GDBusConnection> itemBus);
  void Withdraw();
  void RegisterWithWatcher();
  void ExportMenu();
  void ChooseWithHostTime(DbusmenuMenuitem* item);
  void CannotOffer(const gtkx::Error& error);
  void GiveUp();
  void Emit(const char* signal, GVariant* parameters);
  void HostsChanged();

  TrayRouteEvents& events_;
  gtkx::Object<GDBusConnection> bus_;  // owns a reference; the watch and the menu's server
  const std::string title_;
  std::function<void()> onAreaChange_;
  const std::string busName_;  // for watchers that will have a name
  const std::string menuPath_;
  bool visible_ = false;
  unsigned registeredWith_ = 0;  // the watcher generation told of the item
  unsigned refusedBy_ = 0;       // the watcher generation that gave up keeping it
  std::string hint_;
  gtkx::Variant pixmaps_;        // a(iiay), the image and a smaller copy
  GtkWidget* menu_ = nullptr;    // not owned
  std::string activationToken_;  // from the host, for its next call
  gtkx::Cancellable connecting_;
  gtkx::OneShot givingUp_;
  // What one showing of the item holds, released in reverse order.
  gtkx::Object<GDBusConnection> itemBus_;  // owns the item's own connection
  gtkx::Connection itemBusClosed_;
  gtkx::Object<DbusmenuServer> menuServer_;
  std::vector<gtkx::Connection> menuChoices_;  // on the server's items
  std::unique_ptr<SniMenuRelay> menuRelay_;
  gtkx::ObjectRegistration item_;
  std::unique_ptr<SniRegistration> registration_;
  SniHostWatch hosts_;
};

}  // namespace platform::tray
