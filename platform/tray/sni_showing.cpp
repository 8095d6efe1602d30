#include "platform/tray/sni_showing.h"

#include <utility>

#include "platform/gtkx/async_reply.h"

namespace platform::tray {

SniShowing::SniShowing(const std::string& address, SniItem& item, GDBusConnection* menuBus,
                       std::string wellKnownName, GtkWidget* menu, std::function<void()> onOffered,
                       std::function<void()> onLost, guint firstPauseMs)
    : item_(item),
      menuBus_(menuBus),
      wellKnownName_(std::move(wellKnownName)),
      menu_(menu),
      onOffered_(std::move(onOffered)),
      onLost_(std::move(onLost)),
      firstPauseMs_(firstPauseMs) {
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting_.Renew(),
      gtkx::ReplyThunk<gtkx::FinishNewConnection, &SniShowing::Connected>, this);
}

// A host that knows the item hears it turn Passive first; the connection is
// closed once that has gone out, the flush keeping it alive until then. The
// flush's callback reaches nothing of the showing and calls only C, so it
// needs no boundary.
SniShowing::~SniShowing() {
  connecting_.Cancel();
  item_.Withdraw(registration_ && registration_->Registered());
  registration_.reset();
  if (!bus_) return;
  g_dbus_connection_flush(
      bus_.get(), nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer) noexcept {
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        g_dbus_connection_close(G_DBUS_CONNECTION(bus), nullptr, nullptr, nullptr);
      },
      nullptr);
}

void SniShowing::SetMenu(GtkWidget* menu) {
  menu_ = menu;
  if (bus_) ExportMenu();
}

// The object first, then the registration: a host that hears of the item
// can read it at once.
void SniShowing::Connected(gtkx::Object<GDBusConnection> bus, const gtkx::Error& error) {
  if (!bus) {
    CannotOffer(error);
    return;
  }
  // The bus went as the connection was made: nothing is exported or
  // subscribed to on a closed connection.
  if (g_dbus_connection_is_closed(bus.get())) {
    gtkx::Error closed;
    g_set_error_literal(closed.out(), G_IO_ERROR, G_IO_ERROR_CLOSED, "The connection is closed");
    CannotOffer(closed);
    return;
  }
  gtkx::Error refused;
  if (!item_.Export(bus.get(), refused)) {
    CannotOffer(refused);
    return;
  }
  bus_ = std::move(bus);
  // A connection that closes under a shown item (the bus daemon going)
  // takes the item with it; the route's watch on the other connection
  // hears the rest.
  closed_ = gtkx::Connect<void, gboolean, GError*>(bus_.get(), "closed",
                                                   [this](gboolean, GError*) { onLost_(); });
  ExportMenu();
  registration_ = std::make_unique<SniRegistration>(
      bus_.get(), kSniItemPath, wellKnownName_, [this] { onLost_(); }, firstPauseMs_);
  onOffered_();
}

void SniShowing::ExportMenu() {
  menuRelay_.reset();
  menuExport_.reset();
  item_.SetMenuExported(menu_ != nullptr);
  if (menu_ == nullptr) return;
  menuExport_ = std::make_unique<SniMenuExport>(
      menu_, kSniMenuPath, [this](guint32 time) { return item_.TakeRequest(time); });
  menuRelay_ = std::make_unique<SniMenuRelay>(bus_.get(), menuBus_, kSniMenuPath);
}

void SniShowing::CannotOffer(const gtkx::Error& error) {
  g_warning("The tray icon cannot be offered to the notification area: %s",
            error.message().c_str());
  onLost_();
}

}  // namespace platform::tray
