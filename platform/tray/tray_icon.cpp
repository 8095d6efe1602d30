#include "platform/tray/tray_icon.h"

#include "platform/tray/xembed_route.h"

namespace platform {

TTrayIcon::TTrayIcon(std::string name)
    : TComponent(std::move(name)), route_(std::make_unique<XEmbedRoute>(static_cast<TrayRouteEvents&>(*this))) {
  icon_.OnChange = [this] { route_->SetImage(icon_.Pixbuf()); };
}

TTrayIcon::~TTrayIcon() {
  icon_.OnChange = nullptr;
  route_.reset();
}

void TTrayIcon::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  route_->SetVisible(visible);
}

void TTrayIcon::SetHint(const std::string& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  route_->SetHint(hint);
}

bool TTrayIcon::NotificationAreaPresent() const { return route_->AreaPresent(); }

void TTrayIcon::RouteClicked() { Raise(OnClick, this); }

void TTrayIcon::RouteMenuRequested(guint button, guint32 time, GtkMenuPositionFunc position,
                                   gpointer positionData) {
  if (popUpMenu_ != nullptr) popUpMenu_->Popup(button, time, position, positionData);
}

}  // namespace platform
