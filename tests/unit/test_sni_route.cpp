// The StatusNotifierItem route under a watcher that keeps dropping the
// item: it serves through four drops, the fifth sends the icon to the XEmbed
// tray with the item taken off the bus, and a watcher that starts anew gets
// the icon back. The session bus and the XEmbed route are fakes.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtkx/owned.h"
#include "platform/tray/sni_route.h"
#include "platform/tray/tray_icon.h"
#include "tests/unit/fake_session_bus.h"
#include "tests/unit/fake_tray_route.h"

namespace {

using traytest::FakeBus;
using traytest::RunUntil;

// The registration's first pause, in milliseconds: short, so that the
// back-off runs through in a moment.
constexpr guint kFirstPauseMs = 10;
constexpr std::size_t kRetries = platform::tray::kSniMaxRetries;

class SniRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(bus_.Address(), nullptr);
    hostBus_ = bus_.Connect();
    ASSERT_TRUE(hostBus_);
    // Each showing opens a connection of its own to the bus. No menu is
    // set: a route relays it from the process's shared session connection,
    // which hostBus_ is not.
    icon_ = traytest::IconOverSwitchingRoute(
        log_, xembed_,
        [this](platform::tray::TrayRouteEvents& events, std::function<void()> onAreaChange) {
          return std::make_unique<platform::tray::SniRoute>(events, hostBus_.get(), bus_.Address(),
                                                            "test", std::move(onAreaChange),
                                                            kFirstPauseMs);
        });
  }
  void TearDown() override {
    icon_.reset();
    if (hostBus_) g_dbus_connection_close_sync(hostBus_.get(), nullptr, nullptr);
  }

  bool Registrations(std::size_t count, guint timeoutMs) {
    return RunUntil([&] { return bus_.registrations.size() >= count; }, timeoutMs);
  }

  FakeBus bus_;
  platform::gtkx::Object<GDBusConnection> hostBus_;
  traytest::Log log_;
  std::unique_ptr<platform::tray::TTrayIcon> icon_;
  traytest::FakeRoute* xembed_ = nullptr;  // not owned: the icon's route owns it
};

TEST_F(SniRouteTest, AWatcherThatKeepsDroppingTheItemGetsItBackOnlyOnceItStartsAnew) {
  icon_->SetVisible(true);
  ASSERT_TRUE(Registrations(1, 5000)) << "the item never registered";
  EXPECT_FALSE(xembed_->visible);
  for (std::size_t i = 0; i < kRetries; ++i) {
    bus_.DropItem();
    ASSERT_TRUE(Registrations(i + 2, 5000)) << "drop " << i + 1 << " not taken back";
    EXPECT_FALSE(xembed_->visible) << "in the XEmbed tray after drop " << i + 1;
  }

  bus_.DropItem();
  ASSERT_TRUE(RunUntil([this] { return xembed_->visible; })) << "not in the XEmbed tray";
  EXPECT_TRUE(RunUntil([this] { return bus_.LastItemGone(); })) << "the item stayed on the bus";
  // Twice the pause a further retry would have waited.
  RunUntil([] { return false; }, 2 * (kFirstPauseMs << kRetries));
  EXPECT_EQ(bus_.registrations.size(), kRetries + 1) << "registered after giving up";
  EXPECT_TRUE(xembed_->visible);

  bus_.RestartWatcher();
  ASSERT_TRUE(Registrations(kRetries + 2, 5000)) << "the new watcher never heard of it";
  EXPECT_TRUE(RunUntil([this] { return !xembed_->visible; })) << "shown twice";
}

}  // namespace
