// A one-shot main-loop source (a timeout or an idle callback) owned by the
// object that waits for it. The callback runs at most once, behind the
// exception boundary, and never after the owner has cancelled it or died, so
// it may use the owner's `this`.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

#include "platform/gtkx/boundary.h"

namespace platform::gtkx {

class OneShot {
 public:
  OneShot() = default;
  // The main loop holds this object's address while a callback waits.
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() { Cancel(); }

  // Runs callback once, milliseconds from now, instead of any waiting one.
  void StartTimeout(guint milliseconds, std::function<void()> callback) {
    Cancel();
    callback_ = std::move(callback);
    id_ = g_timeout_add(milliseconds, &OneShot::Fire, this);
  }

  // Runs callback once, when the loop has nothing of a higher priority to do.
  void StartIdle(gint priority, std::function<void()> callback) {
    Cancel();
    callback_ = std::move(callback);
    id_ = g_idle_add_full(priority, &OneShot::Fire, this, nullptr);
  }

  void Cancel() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
    callback_ = nullptr;
  }

  bool Pending() const { return id_ != 0; }

 private:
  static gboolean Fire(gpointer data) noexcept {
    auto* self = static_cast<OneShot*>(data);
    self->id_ = 0;
    // The callback may start this source again, or end its owner.
    auto callback = std::exchange(self->callback_, nullptr);
    Guarded([&] { callback(); });
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;  // the waiting source, or 0
  std::function<void()> callback_;
};

}  // namespace platform::gtkx
