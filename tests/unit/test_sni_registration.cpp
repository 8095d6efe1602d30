// Registering a shown item with a StatusNotifierWatcher that keeps dropping
// it: each drop is answered by registering again after a pause that doubles
// (0.5, 1, 2, 4 s), the fifth drop gives the watcher up, and a new watcher
// is registered with afresh. The watcher is a fake on a session bus of the
// tests' own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>

#include "platform/gtkx/owned.h"
#include "platform/tray/sni_registration.h"
#include "tests/unit/fake_session_bus.h"

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";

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
  platform::tray::SniRegistration registration_{
      itemBus_.get(), kItemPath, "org.kde.StatusNotifierItem-1-1", [this] { ++refused_; }};
};

// The drops' pauses, in milliseconds: what the watcher is given to settle.
constexpr std::array<guint, 4> kPauses = {500, 1000, 2000, 4000};

TEST_F(SniRegistrationTest, TheItemRegistersByItsPath) {
  ASSERT_EQ(bus_.registrations.size(), 1u);
  EXPECT_EQ(bus_.registrations[0].service, kItemPath);
}

TEST_F(SniRegistrationTest, EachDropIsTakenBackAfterAPauseThatDoubles) {
  for (std::size_t i = 0; i < kPauses.size(); ++i) {
    const gint64 dropped = g_get_monotonic_time();
    bus_.DropItem();
    ASSERT_TRUE(Registrations(i + 2, kPauses[i] + 5000)) << "drop " << i + 1 << " not taken back";
    const gint64 pauseMs = (bus_.registrations.back().at - dropped) / 1000;
    EXPECT_GE(pauseMs, gint64{kPauses[i]}) << "after drop " << i + 1;
    EXPECT_EQ(bus_.registrations.back().service, kItemPath);
  }
  EXPECT_EQ(refused_, 0);
}

TEST_F(SniRegistrationTest, TheFifthDropGivesTheWatcherUpUntilANewOneStarts) {
  for (std::size_t i = 0; i < kPauses.size(); ++i) {
    bus_.DropItem();
    ASSERT_TRUE(Registrations(i + 2, kPauses[i] + 5000));
  }
  EXPECT_EQ(refused_, 0) << "given up before the fifth drop";
  bus_.DropItem();
  ASSERT_TRUE(RunUntil([&] { return refused_ == 1; }, 5000)) << "the fifth drop was taken back";
  // Longer than the first pause: a retry would have come by then.
  RunUntil([] { return false; }, 1500);
  EXPECT_EQ(bus_.registrations.size(), kPauses.size() + 1) << "registered after giving up";
  EXPECT_FALSE(registration_.Registered());

  // A new watcher: registered with at once, and its drops counted afresh.
  registration_.Start();
  ASSERT_TRUE(Registrations(kPauses.size() + 2, 1000));
  const gint64 dropped = g_get_monotonic_time();
  bus_.DropItem();
  ASSERT_TRUE(Registrations(kPauses.size() + 3, kPauses[0] + 5000));
  EXPECT_GE((bus_.registrations.back().at - dropped) / 1000, gint64{kPauses[0]});
  EXPECT_EQ(refused_, 1);
}

}  // namespace
