// A one-shot GLib timeout owned by the object that waits for it. Its
// callback runs at most once, through Guarded, and never after the owner has
// cancelled it or died, so the callback may use the owner's `this`.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

#include "platform/gtk/signal.h"

namespace gtkx {

class Timeout {
 public:
  Timeout() = default;
  // The main loop holds this object's address while a callback waits.
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  ~Timeout() { Cancel(); }

  // Runs callback once, milliseconds from now, instead of any waiting one.
  void Start(guint milliseconds, std::function<void()> callback) {
    Cancel();
    callback_ = std::move(callback);
    id_ = g_timeout_add(milliseconds, &Timeout::Fire, this);
  }

  void Cancel() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
    callback_ = nullptr;
  }

  bool Pending() const { return id_ != 0; }

 private:
  static gboolean Fire(gpointer data) {
    auto* self = static_cast<Timeout*>(data);
    self->id_ = 0;
    // The callback may start this timeout again, or end its owner.
    auto callback = std::exchange(self->callback_, nullptr);
    Guarded(0, [&] {
      callback();
      return 0;
    });
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;  // the waiting source, or 0
  std::function<void()> callback_;
};

}  // namespace gtkx
