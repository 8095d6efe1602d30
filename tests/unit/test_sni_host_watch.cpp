// The host watch under a watcher that says only which of its properties
// changed: it reads the host flag again when the flag is among them, and
// only then. The session bus is a fake.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/gtkx/owned.h"
#include "platform/tray/sni_host_watch.h"
#include "tests/unit/fake_session_bus.h"

namespace {

using traytest::FakeBus;
using traytest::RunUntil;

struct InvalidationCase {
  const char* name;
  std::vector<const char*> invalidated;
  bool flagReadAgain;
};

class SniHostWatchInvalidation : public ::testing::TestWithParam<InvalidationCase> {};

TEST_P(SniHostWatchInvalidation, ReadsTheHostFlagAgainOnlyWhenItIsNamed) {
  FakeBus bus;
  ASSERT_NE(bus.Address(), nullptr);
  platform::gtkx::Object<GDBusConnection> connection = bus.Connect();
  ASSERT_TRUE(connection);
  {
    platform::tray::SniHostWatch watch(connection.get(), [] {});
    ASSERT_TRUE(RunUntil([&watch] { return watch.HostPresent(); }));

    bus.InvalidateProperties(false, GetParam().invalidated);
    // The watcher has no host now; the watch learns it only by reading.
    const bool gone = RunUntil([&watch] { return !watch.HostPresent(); }, 500);
    EXPECT_EQ(gone, GetParam().flagReadAgain);
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SniHostWatchInvalidation,
    ::testing::Values(InvalidationCase{"theFlag", {"IsStatusNotifierHostRegistered"}, true},
                      InvalidationCase{
                          "theFlagAmongOthers",
                          {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered"},
                          true},
                      InvalidationCase{"anotherProperty", {"RegisteredStatusNotifierItems"}, false},
                      InvalidationCase{"aPrefixOfTheFlag", {"IsStatusNotifierHost"}, false},
                      InvalidationCase{"none", {}, false}),
    [](const ::testing::TestParamInfo<InvalidationCase>& info) { return info.param.name; });

}  // namespace
