// The host watch under a watcher that says only which of its properties
// changed: it reads the host flag again when the flag is among them, and
// only then. Under a watcher that has its name but does not serve yet: it
// asks again, and "no host" comes only from the watcher's answer or its
// leaving. The session bus is a fake.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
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

// The pauses before asking a watcher that is not ready again: as many as
// the program's, and short, so that they run through in a moment.
std::vector<guint> Pauses() { return {5, 10, 20, 40, 80}; }

// A watch on a connection of its own to bus, and what HostPresent() and
// Answered() said at each of its changes.
class RecordedWatch {
 public:
  explicit RecordedWatch(FakeBus& bus) : connection_(bus.Connect()) {}
  RecordedWatch(const RecordedWatch&) = delete;
  RecordedWatch& operator=(const RecordedWatch&) = delete;
  ~RecordedWatch() {
    watch_.reset();
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  platform::tray::SniHostWatch& Start() {
    watch_ = std::make_unique<platform::tray::SniHostWatch>(
        connection_.get(),
        [this] {
          said.push_back(watch_->HostPresent());
          answered.push_back(watch_->Answered());
        },
        Pauses());
    return *watch_;
  }

  std::vector<bool> said;
  std::vector<bool> answered;

 private:
  platform::gtkx::Object<GDBusConnection> connection_;
  std::unique_ptr<platform::tray::SniHostWatch> watch_;
};

// Twice every pause before asking a watcher that is not ready again.
constexpr guint kPastEveryPauseMs = 2 * (5 + 10 + 20 + 40 + 80);

struct StartCase {
  const char* name;
  int notReadyCalls;  // the first reads of the flag that find no object
  bool hostRegistered;
  // at the watcher's appearing, then at each change, its first answer
  // included even when it says what was in force
  std::vector<bool> said;
  int notReadyAnswers;
};

class SniHostWatchStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SniHostWatchStart, AWatcherNotReadyYetIsAskedAgainAndOnlyItsAnswerCounts) {
  const StartCase& c = GetParam();
  FakeBus bus;
  ASSERT_NE(bus.Address(), nullptr);
  bus.SetHostRegistered(c.hostRegistered);
  bus.WatcherNotReadyFor(c.notReadyCalls);
  RecordedWatch recorded(bus);
  platform::tray::SniHostWatch& watch = recorded.Start();
  ASSERT_TRUE(RunUntil([&] { return watch.WatcherPresent(); }));
  RunUntil([] { return false; }, kPastEveryPauseMs);
  EXPECT_EQ(recorded.said, c.said);
  // Not while the watcher is not ready, whatever its answer at last.
  EXPECT_EQ(recorded.answered, (std::vector<bool>{false, true}));
  EXPECT_EQ(bus.notReadyAnswers, c.notReadyAnswers);
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, SniHostWatchStart,
    ::testing::Values(StartCase{"readyWithAHost", 0, true, {false, true}, 0},
                      StartCase{"readyWithoutAHost", 0, false, {false, false}, 0},
                      StartCase{"notReadyThriceThenAHost", 3, true, {false, true}, 3},
                      StartCase{"notReadyThriceThenNoHost", 3, false, {false, false}, 3},
                      // The first read and one after each of the five pauses.
                      StartCase{"neverReady", 100, true, {false, false}, 6}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

struct RestartCase {
  const char* name;
  bool gap;           // the old watcher leaves before the new one comes
  int notReadyCalls;  // of the new watcher
  bool hostRegistered;
  std::vector<bool> said;  // from the old watcher's leaving on
};

class SniHostWatchRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(SniHostWatchRestart, AWatcherTakingOverKeepsTheHostUntilItAnswers) {
  const RestartCase& c = GetParam();
  FakeBus bus;
  ASSERT_NE(bus.Address(), nullptr);
  RecordedWatch recorded(bus);
  platform::tray::SniHostWatch& watch = recorded.Start();
  ASSERT_TRUE(RunUntil([&] { return watch.HostPresent(); }));
  recorded.said.clear();
  const unsigned generation = watch.WatcherGeneration();

  bus.SetHostRegistered(c.hostRegistered);
  bus.WatcherNotReadyFor(c.notReadyCalls);
  if (c.gap) {
    bus.StopWatcher();
    ASSERT_TRUE(RunUntil([&] { return !watch.WatcherPresent() && !recorded.said.empty(); }));
  }
  bus.RestartWatcher();
  ASSERT_TRUE(RunUntil([&] { return watch.WatcherGeneration() == generation + 1; }));
  RunUntil([] { return false; }, kPastEveryPauseMs);
  EXPECT_EQ(recorded.said, c.said);
  EXPECT_EQ(bus.notReadyAnswers, c.notReadyCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, SniHostWatchRestart,
    ::testing::Values(RestartCase{"straightOverReady", false, 0, true, {true}},
                      RestartCase{"straightOverNotReadyThenAHost", false, 3, true, {true}},
                      RestartCase{"straightOverNotReadyThenNoHost", false, 3, false, {true, false}},
                      // Nobody kept the host while no watcher was there.
                      RestartCase{
                          "afterAGapNotReadyThenAHost", true, 3, true, {false, false, true}}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
