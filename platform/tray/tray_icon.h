// TTrayIcon: an icon in the desktop's notification area with an image, a
// tooltip, a click and a menu. It holds that state once and pushes every
// change to the route that currently reaches the notification area.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/graphics/icon.h"
#include "platform/gtkx/one_shot.h"
#include "platform/menus.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

class TTrayIcon : public TComponent, private TrayRouteEvents {
 public:
  // makeRoute makes the route to the desktop's notification area, which
  // reports back to this icon; it is called at the first Show, so that an
  // icon never shown costs no connection to the desktop.
  TTrayIcon(std::string name, TrayRouteFactory makeRoute);
  ~TTrayIcon() override;

  // Idempotent both ways: there is never a second icon. While no
  // notification area exists, a visible icon waits and appears in the first
  // one that comes.
  void SetVisible(bool visible);

  void SetHint(const std::string& hint);

  // Owned by the tray icon; a load into it shows at once.
  graphics::TIcon& Icon() { return icon_; }

  void SetPopUpMenu(TPopupMenu* menu);

  // Raised on each release of the primary button over the icon, and each
  // time a StatusNotifierItem host activates it.
  TNotifyEvent OnClick;

  // Whether the desktop has a notification area for the icon right now:
  // a StatusNotifierItem host or an XEmbed tray. Before the first Show the
  // icon has looked for none, and says there is none.
  bool NotificationAreaPresent() const;
  // Runs step once NotificationAreaPresent() is the desktop's answer: at
  // once if it is, else when the desktop has answered, or after a second at
  // the latest with the answer in force then. A step still waiting goes
  // with the icon.
  void WhenAreaKnown(std::function<void()> step);

 private:
  void RouteClicked(UserRequest request) override;
  void RouteMenuRequested(guint button, guint32 time, MenuPlacement placement) override;
  void RouteReplayState(TrayRoute& route) override;
  void RouteAreaKnown() override;
  GtkWidget* MenuWidget() const;

  graphics::TIcon icon_;
  std::string hint_;
  bool visible_ = false;
  TPopupMenu* popUpMenu_ = nullptr;  // not owned: a menu of the same form
  TrayRouteFactory makeRoute_;
  std::unique_ptr<TrayRoute> route_;  // owns; from the first Show on
  std::vector<std::function<void()>> whenKnown_;
  gtkx::OneShot knownAtTheLatest_;
};

}  // namespace platform::tray
