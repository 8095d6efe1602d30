// The tray route to a StatusNotifierItem host (a panel that shows items
// published on the session bus). Each time the icon is shown the item gets
// a showing of its own (SniShowing), which hiding ends. The route keeps
// count of the watchers: a watcher that restarts is told of the item again,
// and one that will not keep it is given up on until a new one comes.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/tray/sni_host_watch.h"
#include "platform/tray/sni_item.h"
#include "platform/tray/sni_registration.h"
#include "platform/tray/sni_showing.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

class SniRoute : public TrayRoute {
 public:
  // session must be the process's shared session connection, the one
  // g_bus_get hands out: the host watch runs on it, and the menu is relayed
  // from it, since libdbusmenu's server serves there and on no connection it
  // is given (SniMenuRelay). Handed any other, the item shows, but a host
  // that reads its menu gets an error. address is the session bus's
  // address, where each showing connects; onAreaChange runs whenever
  // AreaPresent() may have changed. title: the item's id and title, the
  // program's. firstPauseMs: the registration's first pause after a watcher
  // drops the item.
  SniRoute(TrayRouteEvents& events, GDBusConnection* session, std::string address,
           std::string title, std::function<void()> onAreaChange,
           guint firstPauseMs = kSniFirstPauseMs);
  SniRoute(const SniRoute&) = delete;
  SniRoute& operator=(const SniRoute&) = delete;
  ~SniRoute() override = default;

  void SetVisible(bool visible) override;
  void SetHint(const std::string& hint) override { item_.SetHint(hint); }
  void SetImage(GdkPixbuf* pixbuf) override { item_.SetImage(pixbuf); }
  void SetMenu(GtkWidget* menu) override;
  // A watcher with a registered host is on the bus, and has not given up
  // keeping the item.
  bool AreaPresent() const override;
  bool AreaKnown() const override { return hosts_.Answered(); }

 private:
  void RegisterWithWatcher();
  void GiveUp();

  // owns a reference; the host watch's, and the one the menu's server uses
  gtkx::Object<GDBusConnection> session_;
  const std::string address_;
  std::function<void()> onAreaChange_;
  const std::string busName_;  // for watchers that will have a name
  const guint firstPauseMs_;
  bool visible_ = false;
  unsigned registeredWith_ = 0;  // the watcher generation told of the item
  unsigned refusedBy_ = 0;       // the watcher generation that gave up keeping it
  GtkWidget* menu_ = nullptr;    // not owned
  SniItem item_;
  gtkx::OneShot givingUp_;
  SniHostWatch hosts_;
  std::unique_ptr<SniShowing> showing_;  // owns; while shown
};

}  // namespace platform::tray
