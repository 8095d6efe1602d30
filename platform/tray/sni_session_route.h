// The StatusNotifierItem route as the program has it: on the session bus,
// which is connected to only once the main window is up. Until the bus
// answers, and for good when there is none, the route has no area, so the
// tray icon never hands it anything; once connected it is the SniRoute on
// that bus. A bus that goes away (its connection closes) takes the SniRoute
// with it, and the route connects again, after pauses that grow to 4 s and
// stay there, until a bus answers: the icon then comes back on whichever
// route there is.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"
#include "platform/services.h"
#include "platform/tray/backoff.h"
#include "platform/tray/sni_route.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

class SniSessionRoute : public TrayRoute {
 public:
  // services: the form's, which outlive the route; onAreaChange runs
  // whenever AreaPresent() may have changed.
  SniSessionRoute(TrayRouteEvents& events, const Services& services,
                  std::function<void()> onAreaChange);
  ~SniSessionRoute() override;
  SniSessionRoute(const SniSessionRoute&) = delete;
  SniSessionRoute& operator=(const SniSessionRoute&) = delete;

  // The switching route hands state only to a route whose area is present,
  // so nothing comes before the bus does.
  void SetVisible(bool visible) override {
    if (route_) route_->SetVisible(visible);
  }
  void SetHint(const std::string& hint) override {
    if (route_) route_->SetHint(hint);
  }
  void SetImage(GdkPixbuf* pixbuf) override {
    if (route_) route_->SetImage(pixbuf);
  }
  void SetMenu(GtkWidget* menu) override {
    if (route_) route_->SetMenu(menu);
  }
  bool AreaPresent() const override { return route_ && route_->AreaPresent(); }
  // Not before the first try to connect has come to an end.
  bool AreaKnown() const override { return settled_ && (!route_ || route_->AreaKnown()); }

 private:
  void Connect();
  void BusReady(gtkx::Object<GDBusConnection> bus, const gtkx::Error& error);
  void BusClosed();
  void ConnectLater();
  void Settle();

  TrayRouteEvents& events_;
  const std::string title_;  // the program's, which the item offers as its id
  std::function<void()> onAreaChange_;
  bool lost_ = false;     // a bus has gone: the next one is waited for
  bool settled_ = false;  // the first try to connect has ended
  Backoff reconnect_;
  std::unique_ptr<SniRoute> route_;  // owns; while the session bus is connected
  // On route_'s bus; it holds a reference to the bus, which GLib hands out
  // again to whoever asks for the session bus for as long as anyone does.
  gtkx::SignalHandler closed_;
  gtkx::OneShot connectAgain_;
  gtkx::Cancellable connecting_;
  // Owns the deferred connection to the bus; last, for it may run at once.
  DeferredWork connect_;
};

}  // namespace platform::tray
