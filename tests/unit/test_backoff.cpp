// A failure that keeps coming is answered by the schedule's pauses in turn,
// then by none; a failure after a long quiet, or after a reset, starts the
// schedule afresh.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/tray/backoff.h"

namespace {

using platform::tray::Backoff;

// Strikes and expected answers pair up by index, and the vectors are compared whole, so expected
// needs exactly one entry per strike.
struct Case {
  const char* name;
  std::vector<guint> pausesMs;
  // With nullopt the cases expect twice the longest pause: for 20, 40, 80 that is 160 ms, so after
  // a strike at 30 one at 190 still gets 80, while one at 191 starts again at 20.
  std::optional<gint64> settleMs;
  std::vector<gint64> strikesAtMs;
  std::vector<std::optional<guint>> expected;
  std::size_t resetBefore = 0;  // Reset() before this strike (0: never)
};

// Quiet runs from the latest strike, even one answered with none: in "one pause" the strike at 60
// comes 30 ms after the last, within 40, and gets none again.
TEST(Backoff, AnswersEachStrikeAsItsCaseSays) {
  constexpr std::optional<guint> none;
  const Case cases[] = {
      {"each strike as soon as the pause is over",
       {500, 1000, 2000, 4000},
       std::nullopt,
       {0, 500, 1500, 3500, 7500, 7600},
       {500, 1000, 2000, 4000, none, none}},
      {"one pause", {30}, std::nullopt, {0, 30, 60}, {30, none, none}},
      {"quiet for more than twice the longest pause",
       {20, 40, 80},
       std::nullopt,
       {0, 30, 30 + 160 + 1},
       {20, 40, 20}},
      {"quiet for exactly twice the longest pause",
       {20, 40, 80},
       std::nullopt,
       {0, 30, 30 + 160},
       {20, 40, 80}},
      {"a settle time of its own, not yet over", {20, 40, 80}, 1000, {0, 500, 1500}, {20, 40, 80}},
      {"a settle time of its own, over", {20, 40, 80}, 1000, {0, 500, 1501}, {20, 40, 20}},
      {"given up, then quiet for long", {20}, std::nullopt, {0, 10, 10 + 41}, {20, none, 20}},
      {"a reset", {20, 40, 80}, std::nullopt, {0, 30, 40}, {20, 40, 20}, 2},
      {"a reset after giving up", {20}, std::nullopt, {0, 10, 20}, {20, none, 20}, 2},
  };
  for (const Case& c : cases) {
    // A new Backoff per case keeps strikes from carrying over; times are passed in, so nothing
    // waits.
    Backoff backoff(c.pausesMs, c.settleMs);
    std::vector<std::optional<guint>> answers;
    for (std::size_t i = 0; i < c.strikesAtMs.size(); ++i) {
      if (c.resetBefore != 0 && i == c.resetBefore) backoff.Reset();
      answers.push_back(backoff.Struck(c.strikesAtMs[i]));
    }
    EXPECT_EQ(answers, c.expected) << c.name;
  }
}

// The constructor itself must throw, before any strike.
TEST(Backoff, RefusesAnEmptySchedule) { EXPECT_THROW(Backoff({}), std::invalid_argument); }

}  // namespace
