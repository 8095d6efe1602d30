/*
 * Records image, hint, menu and visibility in the icon itself, so setters called before a route
 * exists lose nothing. The first change to visible makes the route and replays that state into it;
 * later changes are forwarded one by one. Steps waiting for the area queue here until the route
 * reports or a timer runs out.
 */
#include "platform/tray/tray_icon.h"

#include <utility>

namespace platform::tray {

TTrayIcon::TTrayIcon(std::string name, TrayRouteFactory makeRoute)
    : TComponent(std::move(name)), makeRoute_(std::move(makeRoute)) {
  icon_.SetChangedCallback([this] {
    if (route_) route_->SetImage(icon_.Pixbuf());
  });
}

TTrayIcon::~TTrayIcon() {
  icon_.SetChangedCallback(nullptr);
  // Dropped before the route, so a report during its teardown finds no step to run.
  whenKnown_.clear();
  route_.reset();
}

void TTrayIcon::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (route_) {
    route_->SetVisible(visible);
    return;
  }
  route_ = makeRoute_(*this);
  RouteReplayState(*route_);
}

void TTrayIcon::SetHint(const std::string& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  if (route_) route_->SetHint(hint);
}

void TTrayIcon::SetPopUpMenu(TPopupMenu* menu) {
  if (menu == popUpMenu_) return;
  popUpMenu_ = menu;
  if (route_) route_->SetMenu(MenuWidget());
}

GtkWidget* TTrayIcon::MenuWidget() const {
  return popUpMenu_ != nullptr ? popUpMenu_->Widget() : nullptr;
}

bool TTrayIcon::NotificationAreaPresent() const { return route_ && route_->AreaPresent(); }

void TTrayIcon::WhenAreaKnown(std::function<void()> step) {
  if (!route_ || route_->AreaKnown()) return step();
  whenKnown_.push_back(std::move(step));
  // A watcher that never answers must not leave the step undone.
  if (!knownAtTheLatest_.Pending())
    knownAtTheLatest_.StartTimeout(1000, [this] { RouteAreaKnown(); });
}

void TTrayIcon::RouteAreaKnown() {
  knownAtTheLatest_.Cancel();
  // The list is emptied before any step runs, so a step that calls WhenAreaKnown again appends to
  // a fresh list, not the one being walked.
  for (const auto& step : std::exchange(whenKnown_, {})) step();
}

void TTrayIcon::RouteClicked(UserRequest request) {
  const UserRequestScope scope(std::move(request));
  Raise(OnClick, this);
}

void TTrayIcon::RouteMenuRequested(guint button, guint32 time, MenuPlacement placement) {
  if (popUpMenu_ != nullptr) popUpMenu_->Open(button, time, placement);
}

void TTrayIcon::RouteReplayState(TrayRoute& route) {
  route.SetImage(icon_.Pixbuf());
  route.SetHint(hint_);
  route.SetMenu(MenuWidget());
  // Visibility goes last: the route already holds image, hint and menu when it shows.
  route.SetVisible(visible_);
}

}  // namespace platform::tray
