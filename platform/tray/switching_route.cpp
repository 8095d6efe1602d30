#include "platform/tray/switching_route.h"

#include <utility>

namespace platform::tray {

SwitchingRoute::SwitchingRoute(TrayRouteEvents& events, std::unique_ptr<TrayRoute> xembed,
                               const SniRouteFactory& makeSni)
    : events_(events), xembed_(std::move(xembed)), sni_(makeSni([this] { Choose(); })) {}

SwitchingRoute::~SwitchingRoute() {
  // The serving route withdraws; the other one is withdrawn already.
  Active().SetVisible(false);
}

TrayRoute& SwitchingRoute::Active() {
  if (sniServes_) return *sni_;
  return *xembed_;
}

bool SwitchingRoute::AreaPresent() const { return sni_->AreaPresent() || xembed_->AreaPresent(); }

void SwitchingRoute::Choose() {
  // A route may report from its own constructor, before it is held here.
  const bool sni = sni_ && sni_->AreaPresent();
  if (sni == sniServes_) return;
  Active().SetVisible(false);
  sniServes_ = sni;
  events_.RouteReplayState(Active());
}

}  // namespace platform::tray
