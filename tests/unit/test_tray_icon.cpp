// The tray icon makes its route at its first Show and not before: an icon
// that is never shown costs no connection to the desktop. What was set
// before that Show (the last image, hint and menu) reaches the route it
// makes, and the route, once made, serves every Hide and Show after.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/menus.h"
#include "platform/tray/tray_icon.h"
#include "tests/unit/fake_tray_route.h"
#include "tests/unit/ico_builder.h"

namespace {

using traytest::FakeRoute;
using traytest::Log;

icotest::Bytes IconOfSize(int size) {
  return icotest::SquareIco(size, icotest::Rgba{40, 200, 40, 0xFF});
}

class TrayIconRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // A case may start afresh: the old icon goes before its menu.
    icon_.reset();
    menu_ = std::make_unique<platform::TPopupMenu>("Menu");
    made_ = 0;
    log_.clear();
    icon_ = std::make_unique<platform::tray::TTrayIcon>(
        "Tray", [this](platform::tray::TrayRouteEvents& /*events*/) {
          ++made_;
          auto route = std::make_unique<FakeRoute>("route", log_);
          route_ = route.get();
          return route;
        });
  }

  std::unique_ptr<platform::TPopupMenu> menu_;
  std::unique_ptr<platform::tray::TTrayIcon> icon_;
  int made_ = 0;
  FakeRoute* route_ = nullptr;  // not owned: the icon's
  Log log_;
};

TEST_F(TrayIconRoute, TheFirstShowMakesTheRouteWithTheLastStateSetBeforeIt) {
  struct Case {
    const char* what;
    std::function<void(platform::tray::TTrayIcon&, platform::TPopupMenu&)> before;
    Log replayed;
  };
  const Case cases[] = {
      {"nothing set",
       [](auto&, auto&) {},
       {"route: no image", "route: hint ", "route: no menu", "route: shown"}},
      {"image, hint and menu",
       [](auto& icon, auto& menu) {
         icon.Icon().LoadFromBytes(IconOfSize(16));
         icon.SetHint("tip");
         icon.SetPopUpMenu(&menu);
       },
       {"route: image 16x16", "route: hint tip", "route: menu", "route: shown"}},
      {"each set twice",
       [](auto& icon, auto& menu) {
         icon.Icon().LoadFromBytes(IconOfSize(16));
         icon.SetHint("first");
         icon.SetPopUpMenu(&menu);
         icon.Icon().LoadFromBytes(IconOfSize(24));
         icon.SetHint("second");
         icon.SetPopUpMenu(nullptr);
       },
       {"route: image 24x24", "route: hint second", "route: no menu", "route: shown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.before(*icon_, *menu_);
    // Hiding a hidden icon, and asking after the area, make no route either.
    icon_->SetVisible(false);
    EXPECT_FALSE(icon_->NotificationAreaPresent());
    EXPECT_EQ(made_, 0);

    icon_->SetVisible(true);
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(log_, c.replayed);
  }
}

TEST_F(TrayIconRoute, HideAndShowAfterTheFirstShowGoToTheSameRoute) {
  icon_->SetVisible(true);
  log_.clear();
  icon_->SetVisible(false);
  icon_->SetVisible(true);
  icon_->SetHint("later");
  icon_->Icon().LoadFromBytes(IconOfSize(16));
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(log_,
            (Log{"route: hidden", "route: shown", "route: hint later", "route: image 16x16"}));
  route_->area = true;
  EXPECT_TRUE(icon_->NotificationAreaPresent());
}

TEST_F(TrayIconRoute, AnIconNeverShownNeverMakesARoute) {
  icon_->SetHint("tip");
  icon_->SetPopUpMenu(menu_.get());
  icon_->SetPopUpMenu(nullptr);
  icon_.reset();
  EXPECT_EQ(made_, 0);
  EXPECT_EQ(log_, Log{});
}

}  // namespace
