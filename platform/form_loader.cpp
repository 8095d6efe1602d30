/*
 * Loads embedded icons and assembles the tray route: the XEmbed route is built at once, the
 * session bus route only when the switching route calls the factory it is given.
 */
#include "platform/form_loader.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/resources.h"
#include "platform/tray/sni_session_route.h"
#include "platform/tray/switching_route.h"
#include "platform/tray/xembed_route.h"

namespace platform {

void LoadIconResource(graphics::TIcon& icon, const char* name) {
  auto resource = TResource::Find(name);
  if (!resource) {
    throw std::runtime_error("The executable carries no resource \"" + std::string(name) + "\"");
  }
  icon.LoadFromBytes(resource->Bytes());
}

std::unique_ptr<tray::TrayRoute> DesktopTrayRoute(tray::TrayRouteEvents& events,
                                                  const Services& services) {
  // The factory keeps references to events and services, so both must stay alive for as long as it
  // can be called.
  return std::make_unique<tray::SwitchingRoute>(
      events, std::make_unique<tray::XEmbedRoute>(events),
      [&events, &services](std::function<void()> onAreaChange) {
        return std::make_unique<tray::SniSessionRoute>(events, services, std::move(onAreaChange));
      });
}

}  // namespace platform
