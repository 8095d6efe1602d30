// The StatusNotifierItem route on the session bus when the bus goes: the
// icon falls back to the XEmbed route, nothing is subscribed to or called
// on the closed connection (GLib says so in a critical, fatal here), and
// once the bus answers again the route connects anew and the icon comes
// back to the watcher. The session bus is a fake, and the process's session
// bus, so these tests run in a process of their own; the XEmbed route is a
// fake. The route connects once the main window has been painted: a window
// stands in for it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <utility>

#include "platform/event_loop.h"
#include "platform/first_paint.h"
#include "platform/services.h"
#include "platform/tray/sni_session_route.h"
#include "platform/tray/tray_icon.h"
#include "tests/unit/fake_session_bus.h"
#include "tests/unit/fake_tray_route.h"

namespace {

using traytest::FakeBus;
using traytest::RunUntil;

// Longer than the first pauses before connecting again.
constexpr guint kReconnectMs = 5000;

class SniSessionRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_NE(bus_.Address(), nullptr);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address(), TRUE);
    fatal_ = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    firstPaint_.Watch(window_);
    icon_ = traytest::IconOverSwitchingRoute(
        log_, xembed_,
        [this](platform::tray::TrayRouteEvents& events, std::function<void()> onAreaChange) {
          return std::make_unique<platform::tray::SniSessionRoute>(events, services_,
                                                                   std::move(onAreaChange));
        });
    gtk_widget_show(window_);
  }

  void TearDown() override {
    icon_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    g_log_set_always_fatal(fatal_);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // The watcher has the item, and the XEmbed route does not.
  bool OnTheWatcher(std::size_t registrations) {
    return bus_.registrations.size() >= registrations && !bus_.LastItemGone() && !xembed_->visible;
  }

  FakeBus bus_;  // closes its ends of the connections last
  platform::EventLoop loop_{"test"};
  platform::FirstPaint firstPaint_;
  platform::Services services_{loop_, firstPaint_};
  GLogLevelFlags fatal_ = G_LOG_LEVEL_ERROR;
  GtkWidget* window_ = nullptr;  // owned: destroyed at the end
  traytest::Log log_;
  std::unique_ptr<platform::tray::TTrayIcon> icon_;
  traytest::FakeRoute* xembed_ = nullptr;  // not owned: the icon's route owns it
};

TEST_F(SniSessionRouteTest, ABusThatGoesTakesTheIconToTheXEmbedRouteAndOneThatComesBringsItBack) {
  icon_->SetVisible(true);
  ASSERT_TRUE(RunUntil([this] { return OnTheWatcher(1); })) << "never on the watcher";

  bus_.CloseConnections();
  ASSERT_TRUE(RunUntil([this] { return xembed_->visible; })) << "not in the XEmbed tray";
  // Hidden and shown again while no bus answers: the XEmbed route serves.
  icon_->SetVisible(false);
  icon_->SetVisible(true);
  EXPECT_TRUE(xembed_->visible);

  // The bus answers at the same address again.
  ASSERT_TRUE(RunUntil([this] { return OnTheWatcher(2); }, kReconnectMs))
      << "not back on the watcher";
  icon_->SetVisible(false);
  ASSERT_TRUE(RunUntil([this] { return bus_.LastItemGone(); })) << "hidden, the item stayed";
  EXPECT_FALSE(xembed_->visible);
  icon_->SetVisible(true);
  EXPECT_TRUE(RunUntil([this] { return OnTheWatcher(3); })) << "shown, not on the watcher";
}

}  // namespace
