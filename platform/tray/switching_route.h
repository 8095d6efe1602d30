// The route a tray icon talks to: it owns both real routes and forwards the
// icon's state to the one that serves now. A StatusNotifierItem host on the
// session bus wins; otherwise the XEmbed route serves (it also waits for a
// tray that has not started yet). When the choice changes the old route
// withdraws and the new one gets the whole state, so the icon is never
// shown twice, not even on a panel that is both kinds of area.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/services.h"
#include "platform/tray/sni_route.h"
#include "platform/tray/tray_route.h"
#include "platform/tray/xembed_route.h"

namespace platform {

class SwitchingRoute : public TrayRoute {
 public:
  SwitchingRoute(TrayRouteEvents& events, const Services& services);
  ~SwitchingRoute() override;
  SwitchingRoute(const SwitchingRoute&) = delete;
  SwitchingRoute& operator=(const SwitchingRoute&) = delete;

  void SetVisible(bool visible) override { Active().SetVisible(visible); }
  void SetHint(const std::string& hint) override { Active().SetHint(hint); }
  void SetImage(GdkPixbuf* pixbuf) override { Active().SetImage(pixbuf); }
  void SetMenu(GtkWidget* menu) override { Active().SetMenu(menu); }
  // Either kind of area.
  bool AreaPresent() const override;

 private:
  void BusReady(gtkx::Object<GDBusConnection> bus, const gtkx::Error& error);
  TrayRoute& Active();
  void Choose();

  TrayRouteEvents& events_;
  const std::string title_;  // the program's, which the item offers as its id
  XEmbedRoute xembed_;
  std::unique_ptr<SniRoute> sni_;  // once the session bus is connected
  bool sniServes_ = false;
  gtkx::Cancellable connecting_;
  // Owns the deferred connection to the bus; last, for it may run at once.
  DeferredWork connect_;
};

}  // namespace platform
