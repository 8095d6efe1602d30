/*
 * Steps through a list of pauses, one per failure, and goes back to its start after a long enough
 * quiet.
 */
#include "platform/tray/backoff.h"

#include <stdexcept>
#include <utility>

namespace platform::tray {

Backoff::Backoff(std::vector<guint> pausesMs, std::optional<gint64> settleMs)
    : pausesMs_(std::move(pausesMs)) {
  if (pausesMs_.empty()) throw std::invalid_argument("Backoff needs at least one pause");
  settleMs_ = settleMs.value_or(2 * gint64{pausesMs_.back()});
}

std::optional<guint> Backoff::Struck(gint64 nowMs) {
  // With pauses 100 and 200 settleMs_ is 400: failures at 0, 50 and 60 give 100, 200 and none; one
  // at 461 gives 100 again.
  if (lastStrikeMs_ && nowMs - *lastStrikeMs_ > settleMs_) Reset();
  lastStrikeMs_ = nowMs;
  if (strikes_ == pausesMs_.size()) return std::nullopt;
  return pausesMs_[strikes_++];
}

void Backoff::Reset() {
  strikes_ = 0;
  lastStrikeMs_.reset();
}

}  // namespace platform::tray
