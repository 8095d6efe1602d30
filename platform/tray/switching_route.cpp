#include "platform/tray/switching_route.h"

#include <string>

#include "platform/gtkx/async_reply.h"

namespace platform {

namespace {

// Whether a session bus is there to connect to. Asking GDBus itself would
// start one through dbus-launch when there is none, and leave it running.
bool SessionBusConfigured() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  gtkx::String socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

}  // namespace

SwitchingRoute::SwitchingRoute(TrayRouteEvents& events, const Services& services)
    : events_(events),
      title_(services.loop.Title()),
      xembed_(events),
      // Until the bus answers the XEmbed route serves, so nothing is lost by
      // asking only once the main window is up.
      connect_(services.firstPaint.WhenShown([this] {
        if (SessionBusConfigured()) {
          g_bus_get(G_BUS_TYPE_SESSION, connecting_.Renew(),
                    gtkx::ReplyThunk<gtkx::FinishBusGet, &SwitchingRoute::BusReady>, this);
        }
      })) {}

SwitchingRoute::~SwitchingRoute() {
  connecting_.Cancel();
  // The serving route withdraws; the other one is withdrawn already.
  Active().SetVisible(false);
}

void SwitchingRoute::BusReady(gtkx::Object<GDBusConnection> bus, const gtkx::Error& /*error*/) {
  // Without a bus the XEmbed route simply goes on serving.
  if (!bus) return;
  // The bus going away must not end the program, only this route.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  sni_ = std::make_unique<SniRoute>(events_, bus.get(), title_, [this] { Choose(); });
}

TrayRoute& SwitchingRoute::Active() {
  if (sniServes_) return *sni_;
  return xembed_;
}

bool SwitchingRoute::AreaPresent() const {
  return (sni_ && sni_->AreaPresent()) || xembed_.AreaPresent();
}

void SwitchingRoute::Choose() {
  const bool sni = sni_ && sni_->AreaPresent();
  if (sni == sniServes_) return;
  Active().SetVisible(false);
  sniServes_ = sni;
  events_.RouteReplayState(Active());
}

}  // namespace platform
