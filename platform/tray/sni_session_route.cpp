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

}  // namespace

SniSessionRoute::SniSessionRoute(TrayRouteEvents& events, const Services& services,
                                 std::function<void()> onAreaChange)
    : events_(events),
      title_(services.loop.Title()),
      onAreaChange_(std::move(onAreaChange)),
      // Until the bus answers the XEmbed route serves, so nothing is lost by
      // asking only once the main window is up.
      connect_(services.firstPaint.WhenShown([this] {
        if (SessionBusConfigured()) {
          g_bus_get(G_BUS_TYPE_SESSION, connecting_.Renew(),
                    gtkx::ReplyThunk<gtkx::FinishBusGet, &SniSessionRoute::BusReady>, this);
        }
      })) {}

SniSessionRoute::~SniSessionRoute() { connecting_.Cancel(); }

void SniSessionRoute::BusReady(gtkx::Object<GDBusConnection> bus, const gtkx::Error& /*error*/) {
  // Without a bus the XEmbed route simply goes on serving.
  if (!bus) return;
  // Each showing of the item connects to the same bus anew.
  gtkx::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return;
  // The bus going away must not end the program, only this route.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  route_ = std::make_unique<SniRoute>(events_, bus.get(), address.get(), title_, onAreaChange_);
}

}  // namespace platform::tray
