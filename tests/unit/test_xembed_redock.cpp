// When a tray that stays destroys the icon again and again, the icon waits
// longer each time before it docks again, and then no more until another
// tray comes; a tray that has left it alone for long starts afresh.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/tray/xembed_route.h"

namespace {

using platform::tray::DefaultRedockPauses;
using platform::tray::RedockBackoff;

// Strikes at the given times (ms); what each one answers.
std::vector<std::optional<guint>> Strikes(RedockBackoff& backoff, const std::vector<gint64>& at) {
  std::vector<std::optional<guint>> answers;
  answers.reserve(at.size());
  for (const gint64 now : at) answers.push_back(backoff.Struck(now));
  return answers;
}

TEST(RedockBackoff, DoublesFromHalfASecondThenGivesUp) {
  EXPECT_EQ(DefaultRedockPauses(), (std::vector<guint>{500, 1000, 2000, 4000}));
  RedockBackoff backoff(DefaultRedockPauses());
  // Each strike comes as soon as the icon is back.
  const std::vector<std::optional<guint>> expected = {500,  1000,         2000,
                                                      4000, std::nullopt, std::nullopt};
  EXPECT_EQ(Strikes(backoff, {0, 500, 1500, 3500, 7500, 7600}), expected);
}

TEST(RedockBackoff, StartsAgainForAnotherTrayOrAfterALongQuiet) {
  struct Case {
    const char* name;
    bool reset;                   // another tray between the two series
    gint64 secondSeriesStartsMs;  // the first series struck at 0 and 30
    std::optional<guint> expected;
  };
  const Case cases[] = {
      {"another tray", true, 100, 20},
      {"quiet for twice the longest pause", false, 30 + 2 * 80 + 1, 20},
      {"quiet for exactly twice the longest pause", false, 30 + 2 * 80, 80},
      {"soon after", false, 100, 80},
  };
  for (const Case& c : cases) {
    RedockBackoff backoff({20, 40, 80});
    Strikes(backoff, {0, 30});
    if (c.reset) backoff.Reset();
    EXPECT_EQ(backoff.Struck(c.secondSeriesStartsMs), c.expected) << c.name;
  }
}

TEST(RedockBackoff, RefusesAnEmptySchedule) {
  EXPECT_THROW(RedockBackoff({}), std::invalid_argument);
}

}  // namespace
