// Work the main window does not need in order to come up (its icons, the
// connection to the session bus) waits until the window has first been
// painted and the loop has nothing more urgent, so that it does not delay
// that; once that time has passed, new work runs at once. The application
// makes the one FirstPaint and points it at the main window.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/signal.h"

namespace platform {

// Holds waiting work; the work is dropped when the holder dies before it
// runs.
using DeferredWork = std::shared_ptr<std::function<void()>>;

class FirstPaint {
 public:
  FirstPaint() = default;
  FirstPaint(const FirstPaint&) = delete;
  FirstPaint& operator=(const FirstPaint&) = delete;

  // Waits for the first paint of client, the main window's client area.
  void Watch(GtkWidget* client);
  // Queues work for the first paint of the main window; runs it at once
  // when that is past.
  [[nodiscard]] DeferredWork WhenShown(std::function<void()> work);

 private:
  void RunWaiting();

  bool shown_ = false;
  // Work waiting for the main window; each is owned by whoever asked.
  std::vector<std::weak_ptr<std::function<void()>>> waiting_;
  gtkx::SignalHandler painted_;  // on the main window's client area
  gtkx::OneShot run_;            // runs waiting_ after the first paint
};

}  // namespace platform
