#include "platform/first_paint.h"

#include <utility>

namespace platform {

void FirstPaint::Watch(GtkWidget* client) {
  painted_ = gtkx::Connect<gboolean, GdkEventExpose*>(
      client, "expose-event", [this](GdkEventExpose*) -> gboolean {
        if (shown_ || run_.Pending()) return FALSE;
        // Below the priority of redrawing, so that the controls' first paint
        // goes first too.
        run_.StartIdle(G_PRIORITY_LOW, [this] { RunWaiting(); });
        return FALSE;
      });
}

DeferredWork FirstPaint::WhenShown(std::function<void()> work) {
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  if (shown_) {
    (*held)();
  } else {
    waiting_.push_back(held);
  }
  return held;
}

void FirstPaint::RunWaiting() {
  shown_ = true;
  // Work may ask for more work, which then runs at once.
  for (auto& waiting : std::exchange(waiting_, {})) {
    if (auto work = waiting.lock()) (*work)();
  }
}

}  // namespace platform
