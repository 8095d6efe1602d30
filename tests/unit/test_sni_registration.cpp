// Registering a shown item with a StatusNotifierWatcher that is not ready
// yet: asked again, by the path, with no drop counted. With one that keeps
// dropping it: each drop is answered by registering again after a pause that doubles
// from the first, the fifth drop gives the watcher up, and a new watcher is
// registered with afresh. The watcher is a fake on a session bus of the
// tests' own; the first pause is a few milliseconds, so that the back-off
// runs through in a moment.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/gtkx/owned.h"
#include "platform/tray/sni_registration.h"
#include "tests/unit/fake_session_bus.h"

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr guint kFirstPauseMs = 10;
constexpr int kRetries = platform::tray::kSniMaxRetries;

using traytest::FakeBus;
using traytest::RunUntil;

// Registers with the fake and waits until the watcher has the item.
class SniRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(itemBus_);
    registration_.Start();
    ASSERT_TRUE(Registrations(1));
  }

  bool Registrations(std::size_t count, guint timeoutMs = 5000) {
    return RunUntil(
        [&] { return bus_.registrations.size() >= count && registration_.Registered(); },
        timeoutMs);
  }

  FakeBus bus_;  // closes its ends of the connections last
  platform::gtkx::Object<GDBusConnection> itemBus_ = bus_.Connect();
  int refused_ = 0;
  platform::tray::SniRegistration registration_{itemBus_.get(), kItemPath,
                                                "org.kde.StatusNotifierItem-1-1",
                                                [this] { ++refused_; }, kFirstPauseMs};
};

// How long after the drop the watcher heard from the item again, in ms.
gint64 PauseSince(gint64 dropped, const FakeBus& bus) {
  return (bus.registrations.back().at - dropped) / 1000;
}

TEST_F(SniRegistrationTest, TheItemRegistersByItsPath) {
  ASSERT_EQ(bus_.registrations.size(), 1u);
  EXPECT_EQ(bus_.registrations[0].service, kItemPath);
}

TEST_F(SniRegistrationTest, DropsAreTakenBackAfterDoublingPausesUntilTheFifthGivesTheWatcherUp) {
  for (int i = 0; i < kRetries; ++i) {
    const gint64 dropped = g_get_monotonic_time();
    bus_.DropItem();
    ASSERT_TRUE(Registrations(i + 2)) << "drop " << i + 1 << " not taken back";
    EXPECT_GE(PauseSince(dropped, bus_), gint64{kFirstPauseMs << i}) << "after drop " << i + 1;
    EXPECT_EQ(bus_.registrations.back().service, kItemPath);
  }
  EXPECT_EQ(refused_, 0) << "given up before the fifth drop";

  bus_.DropItem();
  ASSERT_TRUE(RunUntil([&] { return refused_ == 1; })) << "the fifth drop was taken back";
  // Twice the pause a further retry would have waited.
  RunUntil([] { return false; }, 2 * (kFirstPauseMs << kRetries));
  EXPECT_EQ(bus_.registrations.size(), std::size_t{kRetries} + 1) << "registered after giving up";
  EXPECT_FALSE(registration_.Registered());

  // A new watcher: registered with at once, and its drops counted afresh,
  // from the first pause.
  registration_.Start();
  ASSERT_TRUE(Registrations(kRetries + 2));
  const gint64 dropped = g_get_monotonic_time();
  bus_.DropItem();
  ASSERT_TRUE(Registrations(kRetries + 3));
  EXPECT_GE(PauseSince(dropped, bus_), gint64{kFirstPauseMs});
  EXPECT_EQ(refused_, 1) << "the count went on from the old watcher's";
}

TEST(SniRegistrationNotReady, AWatcherNotServingYetIsAskedAgainByThePath) {
  FakeBus bus;
  platform::gtkx::Object<GDBusConnection> itemBus = bus.Connect();
  ASSERT_TRUE(itemBus);
  constexpr int kNotReady = 3;
  bus.WatcherNotReadyFor(kNotReady);
  int refused = 0;
  {
    platform::tray::SniRegistration registration(
        itemBus.get(), kItemPath, "org.kde.StatusNotifierItem-1-1", [&refused] { ++refused; },
        kFirstPauseMs);
    registration.Start();
    ASSERT_TRUE(RunUntil([&] { return registration.Registered(); })) << "never registered";
    EXPECT_EQ(bus.notReadyAnswers, kNotReady);
    ASSERT_EQ(bus.registrations.size(), 1u);
    // Not the watcher's refusal of the path: no name is taken for it.
    EXPECT_EQ(bus.registrations[0].service, kItemPath);
    EXPECT_EQ(refused, 0);
  }
  g_dbus_connection_close_sync(itemBus.get(), nullptr, nullptr);
}

}  // namespace
