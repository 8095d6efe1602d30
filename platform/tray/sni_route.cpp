#include "platform/tray/sni_route.h"

#include <unistd.h>

#include <utility>

namespace platform::tray {

namespace {

int NextItemNumber() {
  static int items = 0;
  return ++items;
}

}  // namespace

SniRoute::SniRoute(TrayRouteEvents& events, GDBusConnection* session, std::string address,
                   std::string title, std::function<void()> onAreaChange, guint firstPauseMs)
    : session_(gtkx::Object<GDBusConnection>::Share(session)),
      address_(std::move(address)),
      onAreaChange_(std::move(onAreaChange)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(NextItemNumber())),
      firstPauseMs_(firstPauseMs),
      item_(events, std::move(title)),
      hosts_(session, [this] {
        RegisterWithWatcher();
        onAreaChange_();
      }) {}

bool SniRoute::AreaPresent() const {
  return hosts_.HostPresent() && refusedBy_ != hosts_.WatcherGeneration();
}

void SniRoute::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  registeredWith_ = 0;
  showing_.reset();
  if (!visible) return;
  showing_ = std::make_unique<SniShowing>(
      address_, item_, session_.get(), busName_, menu_, [this] { RegisterWithWatcher(); },
      [this] { GiveUp(); }, firstPauseMs_);
}

void SniRoute::SetMenu(GtkWidget* menu) {
  if (menu == menu_) return;
  menu_ = menu;
  if (showing_) showing_->SetMenu(menu);
}

// Each watcher that appears learns of the item once; a watcher that
// restarts forgets it and is told again.
void SniRoute::RegisterWithWatcher() {
  if (!showing_ || !showing_->Offered() || !hosts_.WatcherPresent()) return;
  if (registeredWith_ == hosts_.WatcherGeneration()) return;
  registeredWith_ = hosts_.WatcherGeneration();
  showing_->Register();
}

// The watcher will not keep the item: this route stops counting as a
// notification area until a new watcher comes. The switch is made from the
// main loop, since it withdraws what may be calling here.
void SniRoute::GiveUp() {
  refusedBy_ = hosts_.WatcherGeneration();
  if (!givingUp_.Pending()) givingUp_.StartTimeout(0, [this] { onAreaChange_(); });
}

}  // namespace platform::tray
