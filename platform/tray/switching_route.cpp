#include "platform/tray/switching_route.h"

#include <utility>

namespace platform::tray {

SwitchingRoute::SwitchingRoute(TrayRouteEvents& events, std::unique_ptr<TrayRoute> xembed,
                               const SniRouteFactory& makeSni)
    : events_(events), xembed_(std::move(xembed)) {
  // Made here, not among the members: a route may report from its own
  // constructor, and sni_ must be null until it holds the route.
  sni_ = makeSni([this] { Choose(); });
}

SwitchingRoute::~SwitchingRoute() {
  // The serving route withdraws; the other one is withdrawn already.
  Active().SetVisible(false);
}

TrayRoute& SwitchingRoute::Active() {
  if (sniServes_) return *sni_;
  return *xembed_;
}

bool SwitchingRoute::AreaPresent() const { return sni_->AreaPresent() || xembed_->AreaPresent(); }

bool SwitchingRoute::AreaKnown() const {
  return AreaPresent() || (sni_->AreaKnown() && xembed_->AreaKnown());
}

void SwitchingRoute::Choose() {
  if (!sni_) return;  // the route reports from its constructor
  // The icon moves before whoever waited for the answer hears of it.
  if (sni_->AreaPresent() != sniServes_) {
    Active().SetVisible(false);
    sniServes_ = !sniServes_;
    events_.RouteReplayState(Active());
  }
  if (AreaKnown()) events_.RouteAreaKnown();
}

}  // namespace platform::tray
