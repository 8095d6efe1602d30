// The tray icon over two routes of its own choosing: the StatusNotifierItem
// route serves while its area is present and the XEmbed route otherwise; on
// every switch the old route withdraws first and the new one gets the image,
// the hint, the menu and then the visibility; and the icon is never shown on
// both at once. The routes here are fakes that log what reaches them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/menus.h"
#include "platform/tray/switching_route.h"
#include "platform/tray/tray_icon.h"
#include "tests/unit/fake_session_bus.h"
#include "tests/unit/fake_tray_route.h"
#include "tests/unit/ico_builder.h"

namespace {

using traytest::FakeRoute;
using traytest::Log;

icotest::Bytes IconOfSize(int size) {
  return icotest::SquareIco(size, icotest::Rgba{200, 40, 40, 0xFF});
}

class TraySwitching : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // A case may start afresh: the old icon goes before its menu.
    icon_.reset();
    menu_ = std::make_unique<platform::TPopupMenu>("Menu");
    icon_ = std::make_unique<platform::tray::TTrayIcon>(
        "Tray", [this](platform::tray::TrayRouteEvents& events) {
          auto xembed = std::make_unique<FakeRoute>("xembed", log);
          xembed_ = xembed.get();
          return std::make_unique<platform::tray::SwitchingRoute>(
              events, std::move(xembed), [this](std::function<void()> onAreaChange) {
                sniAreaChanged_ = std::move(onAreaChange);
                auto sni = std::make_unique<FakeRoute>("sni", log);
                sni->known = sniKnown_;
                // As a route that finds at once there is no session bus.
                if (sniReportsWhileMade_) sniAreaChanged_();
                sni_ = sni.get();
                return sni;
              });
        });
  }

  // The icon as the main form sets it up: image, hint and menu, then
  // shown, which makes its route, and hidden again unless visible.
  void SetUpIcon(bool visible) {
    const icotest::Bytes file = IconOfSize(16);
    icon_->Icon().LoadFromBytes(file);
    icon_->SetHint("tip");
    icon_->SetPopUpMenu(menu_.get());
    icon_->SetVisible(true);
    icon_->SetVisible(visible);
  }

  void SniArea(bool present) {
    sni_->area = present;
    sniAreaChanged_();
  }

  // Which fakes show the icon now.
  std::string Showing() const {
    std::string showing;
    if (xembed_->visible) showing += "xembed";
    if (sni_->visible) showing += showing.empty() ? "sni" : " and sni";
    return showing.empty() ? "none" : showing;
  }

  Log log;
  std::unique_ptr<platform::TPopupMenu> menu_;
  std::unique_ptr<platform::tray::TTrayIcon> icon_;
  FakeRoute* xembed_ = nullptr;  // not owned: the icon's route owns both fakes
  FakeRoute* sni_ = nullptr;
  std::function<void()> sniAreaChanged_;
  bool sniKnown_ = true;  // whether the StatusNotifierItem route is made knowing its answer
  bool sniReportsWhileMade_ = false;
};

TEST_F(TraySwitching, ARouteThatReportsFromItsConstructorFindsNoRouteHeldYet) {
  sniReportsWhileMade_ = true;
  SetUpIcon(true);
  EXPECT_EQ(log, (Log{"xembed: image 16x16", "xembed: hint tip", "xembed: menu", "xembed: shown"}));
  EXPECT_EQ(Showing(), "xembed");
  SniArea(true);
  EXPECT_EQ(Showing(), "sni");
}

TEST_F(TraySwitching, TheXEmbedRouteServesUntilAStatusNotifierHostIsThere) {
  SetUpIcon(true);
  EXPECT_EQ(log, (Log{"xembed: image 16x16", "xembed: hint tip", "xembed: menu", "xembed: shown"}));
  EXPECT_EQ(Showing(), "xembed");

  log.clear();
  SniArea(true);
  icon_->SetHint("while a host is there");
  EXPECT_EQ(log.back(), "sni: hint while a host is there");
  EXPECT_EQ(Showing(), "sni");

  log.clear();
  SniArea(false);
  icon_->SetHint("after the host went");
  EXPECT_EQ(log.back(), "xembed: hint after the host went");
  EXPECT_EQ(Showing(), "xembed");
}

TEST_F(TraySwitching, ASwitchWithdrawsTheOldRouteThenReplaysTheStateInOrder) {
  struct Case {
    bool visible;
    const char* visibility;
  };
  for (const Case c : {Case{true, "shown"}, Case{false, "hidden"}}) {
    SCOPED_TRACE(c.visibility);
    SetUp();
    SetUpIcon(c.visible);
    // A later load reaches the replay: the route gets the image held now.
    const icotest::Bytes larger = IconOfSize(24);
    icon_->Icon().LoadFromBytes(larger);

    log.clear();
    SniArea(true);
    EXPECT_EQ(log, (Log{"xembed: hidden", "sni: image 24x24", "sni: hint tip", "sni: menu",
                        std::string("sni: ") + c.visibility}));

    log.clear();
    SniArea(false);
    EXPECT_EQ(log, (Log{"sni: hidden", "xembed: image 24x24", "xembed: hint tip", "xembed: menu",
                        std::string("xembed: ") + c.visibility}));
  }
}

TEST_F(TraySwitching, NewsThatChangesNothingReplaysNothing) {
  SetUpIcon(true);
  log.clear();
  sniAreaChanged_();
  EXPECT_EQ(log, Log{}) << "the XEmbed route was told again what it has";

  SniArea(true);
  log.clear();
  SniArea(true);
  EXPECT_EQ(log, Log{}) << "the StatusNotifierItem route was told again what it has";
}

TEST_F(TraySwitching, TheIconIsNeverShownOnBothRoutes) {
  SetUpIcon(false);
  // Each step, and where the icon is to be seen after it.
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* showing;
  };
  const std::vector<Step> steps = {
      {"host comes while hidden", [this] { SniArea(true); }, "none"},
      {"shown", [this] { icon_->SetVisible(true); }, "sni"},
      {"shown again", [this] { icon_->SetVisible(true); }, "sni"},
      {"host goes", [this] { SniArea(false); }, "xembed"},
      {"hidden", [this] { icon_->SetVisible(false); }, "none"},
      {"host comes back", [this] { SniArea(true); }, "none"},
      {"shown on the host", [this] { icon_->SetVisible(true); }, "sni"},
      {"host goes and comes",
       [this] {
         SniArea(false);
         SniArea(true);
       },
       "sni"},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(Showing(), step.showing) << "after: " << step.what;
  }
}

TEST_F(TraySwitching, TheServingRouteWithdrawsWhenTheIconGoes) {
  for (const bool sniServes : {false, true}) {
    SCOPED_TRACE(sniServes ? "on the host" : "in the tray");
    SetUp();
    SetUpIcon(true);
    SniArea(sniServes);
    log.clear();
    icon_.reset();
    EXPECT_EQ(log, Log{sniServes ? "sni: hidden" : "xembed: hidden"});
  }
}

TEST_F(TraySwitching, EitherKindOfAreaCountsAsANotificationArea) {
  SetUpIcon(false);
  struct Case {
    bool xembed, sni, present;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                       Case{true, true, true}}) {
    xembed_->area = c.xembed;
    sni_->area = c.sni;
    EXPECT_EQ(icon_->NotificationAreaPresent(), c.present)
        << "xembed " << c.xembed << ", sni " << c.sni;
  }
}

// HideWnd asks whether there is an area right after the first Show, which
// has only just made the routes; the step waits for the answer.
TEST_F(TraySwitching, AStepWaitingForTheAreaRunsOnceWhenTheAnswerIsKnown) {
  struct Case {
    const char* what;
    bool xembedArea;
    bool sniKnown;  // when the route is made, at the Show
    std::function<void()> then;
    Log logged;  // from the step's handing over until it ran
  };
  const auto sniSays = [this](bool present) {
    return [this, present] {
      sni_->known = true;
      SniArea(present);
    };
  };
  const Case cases[] = {
      {"the StatusNotifierItem route answered already", false, true, [] {}, {"step: none"}},
      {"an XEmbed tray is there", true, false, [] {}, {"step: area"}},
      {"a host is there",
       false,
       false,
       sniSays(true),
       {"xembed: hidden", "sni: image 16x16", "sni: hint tip", "sni: menu", "sni: shown",
        "step: area"}},
      {"no host is there", false, false, sniSays(false), {"step: none"}},
      // A watcher that never answers: the answer in force, a moment later.
      {"no answer comes", false, false, [] {}, {"step: none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sniKnown_ = c.sniKnown;
    SetUpIcon(true);
    xembed_->area = c.xembedArea;
    log.clear();
    int runs = 0;
    icon_->WhenAreaKnown([this, &runs] {
      ++runs;
      log.emplace_back(icon_->NotificationAreaPresent() ? "step: area" : "step: none");
    });
    c.then();
    traytest::RunUntil([&runs] { return runs > 0; });
    EXPECT_EQ(log, c.logged);
    // Later news, or the second the step may wait, runs it no second time.
    sni_->known = true;
    SniArea(!sni_->area);
    traytest::RunUntil([] { return false; }, 1200);
    EXPECT_EQ(runs, 1);
  }
}

TEST_F(TraySwitching, AStepStillWaitingGoesWithTheIcon) {
  sniKnown_ = false;
  SetUpIcon(true);
  bool ran = false;
  icon_->WhenAreaKnown([&ran] { ran = true; });
  icon_.reset();
  traytest::RunUntil([&ran] { return ran; }, 1500);
  EXPECT_FALSE(ran);
}

}  // namespace
