// How long to wait before trying again something that keeps failing: each
// failure is answered by the next pause of a schedule, until the schedule
// has run out and the caller gives up; a failure that comes after a long
// quiet starts the schedule afresh. Pure: the caller brings the clock and
// runs its own timer.
#pragma once

#include <glib.h>

#include <optional>
#include <vector>

namespace platform::tray {

class Backoff {
 public:
  // pausesMs: milliseconds, in order; at least one. settleMs: a failure
  // more than this after the one before counts as a first; by default twice
  // the longest pause.
  explicit Backoff(std::vector<guint> pausesMs, std::optional<gint64> settleMs = std::nullopt);

  // A failure at nowMs (any steady clock): the pause before the next try,
  // or none once every pause has been taken.
  std::optional<guint> Struck(gint64 nowMs);
  // Every pause again, as for something new.
  void Reset();

 private:
  std::vector<guint> pausesMs_;
  gint64 settleMs_;
  std::size_t strikes_ = 0;
  std::optional<gint64> lastStrikeMs_;
};

}  // namespace platform::tray
