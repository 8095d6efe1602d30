#include "platform/tray/sni_session_route.h"

#include <utility>

#include "platform/gtkx/async_reply.h"

namespace platform::tray {

namespace {

// Whether a session bus is there to connect to. Asking GDBus itself would
// start one through dbus-launch when there is none, and leave it running.
bool SessionBusConfigured() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  gtkx::String socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

// The pauses before connecting again after the bus has gone; the last one
// goes on for as long as no bus answers.
std::vector<guint> ReconnectPauses() { return {500, 1000, 2000, 4000}; }

}  // namespace

SniSessionRoute::SniSessionRoute(TrayRouteEvents& events, const Services& services,
                                 std::function<void()> onAreaChange)
    : events_(events),
      title_(services.loop.Title()),
      onAreaChange_(std::move(onAreaChange)),
      reconnect_(ReconnectPauses()),
      // Until the bus answers the XEmbed route serves, so nothing is lost by
      // asking only once the main window is up.
      connect_(services.firstPaint.WhenShown([this] { Connect(); })) {}

SniSessionRoute::~SniSessionRoute() {
  connecting_.Cancel();
  connectAgain_.Cancel();
  closed_.Disconnect();
}

void SniSessionRoute::Connect() {
  if (!SessionBusConfigured()) {
    if (lost_) ConnectLater();
    Settle();
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, connecting_.Renew(),
            gtkx::ReplyThunk<gtkx::FinishBusGet, &SniSessionRoute::BusReady>, this);
}

void SniSessionRoute::BusReady(gtkx::Object<GDBusConnection> bus, const gtkx::Error& /*error*/) {
  // GLib hands out the connection to a bus that has gone until the last
  // reference to it is let go: that one is no bus either. Each showing of
  // the item connects to the same bus anew, at its address.
  gtkx::String address;
  if (bus && !g_dbus_connection_is_closed(bus.get())) {
    address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }
  if (!address) {
    // Without a bus at start the XEmbed route simply goes on serving.
    if (lost_) ConnectLater();
    Settle();
    return;
  }
  // The bus going away must not end the program, only this route.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  closed_ = gtkx::Connect<void, gboolean, GError*>(bus.get(), "closed",
                                                   [this](gboolean, GError*) { BusClosed(); });
  reconnect_.Reset();
  route_ = std::make_unique<SniRoute>(events_, bus.get(), address.get(), title_, onAreaChange_);
  settled_ = true;
}

// Without a bus there is no area: that is the answer, once.
void SniSessionRoute::Settle() {
  if (!std::exchange(settled_, true)) onAreaChange_();
}

// Everything on the closed connection goes: the route with its watch and
// its showing, and the handler here, so that the connection itself can go
// and a new one be made for the next bus.
void SniSessionRoute::BusClosed() {
  closed_.Disconnect();
  route_.reset();
  lost_ = true;
  onAreaChange_();
  ConnectLater();
}

void SniSessionRoute::ConnectLater() {
  const guint pause =
      reconnect_.Struck(g_get_monotonic_time() / 1000).value_or(ReconnectPauses().back());
  connectAgain_.StartTimeout(pause, [this] { Connect(); });
}

}  // namespace platform::tray
