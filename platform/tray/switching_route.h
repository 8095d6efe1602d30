// The route a tray icon talks to: it owns both routes and forwards the
// icon's state to the one that serves now. The StatusNotifierItem route
// wins while its area is present; otherwise the XEmbed route serves (it also
// waits for a tray that has not started yet). When the choice changes the
// old route withdraws and the new one gets the whole state, so the icon is
// never shown twice, not even on a panel that is both kinds of area.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/tray/tray_route.h"

namespace platform::tray {

class SwitchingRoute : public TrayRoute {
 public:
  // Makes the StatusNotifierItem route, which runs onAreaChange whenever its
  // AreaPresent() may have changed.
  using SniRouteFactory =
      std::function<std::unique_ptr<TrayRoute>(std::function<void()> onAreaChange)>;

  // events is the tray icon's, which both routes report to as well.
  SwitchingRoute(TrayRouteEvents& events, std::unique_ptr<TrayRoute> xembed,
                 const SniRouteFactory& makeSni);
  ~SwitchingRoute() override;
  SwitchingRoute(const SwitchingRoute&) = delete;
  SwitchingRoute& operator=(const SwitchingRoute&) = delete;

  void SetVisible(bool visible) override { Active().SetVisible(visible); }
  void SetHint(const std::string& hint) override { Active().SetHint(hint); }
  void SetImage(GdkPixbuf* pixbuf) override { Active().SetImage(pixbuf); }
  void SetMenu(GtkWidget* menu) override { Active().SetMenu(menu); }
  // Either kind of area.
  bool AreaPresent() const override;
  // Either kind present, or both answered; reported to events as it becomes so.
  bool AreaKnown() const override;

 private:
  TrayRoute& Active();
  void Choose();

  TrayRouteEvents& events_;
  std::unique_ptr<TrayRoute> xembed_;  // owns
  std::unique_ptr<TrayRoute> sni_;     // owns; made once xembed_ is there
  bool sniServes_ = false;
};

}  // namespace platform::tray
