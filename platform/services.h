// What the components of a running program share: the event loop (the
// title, the main window dialogs sit on, the open modal boxes, the end of
// the run) and the work waiting for the main window's first paint. The
// application makes the one Services and hands it to every form it builds;
// a form hands it to each component that needs it, where it builds it.
#pragma once

#include "platform/event_loop.h"
#include "platform/first_paint.h"

namespace platform {

struct Services {
  EventLoop& loop;
  FirstPaint& firstPaint;
};

}  // namespace platform
