// GDK keeps a window of another client, once it has wrapped one, until it
// hears that the window was destroyed; it only hears that if it asked to.
// GTK's plug wraps each tray socket it docks into without asking, so every
// dock would keep one window object alive for the rest of the program.
#pragma once

#include <gdk/gdk.h>

namespace platform::gtkx {

// Asks the X server to report foreign's destruction, so that GDK then lets
// go of it. Nothing else about the window is reported that was not reported
// before; what the program asked of the window before stays asked. A window
// already gone is left as it is.
void ReleaseWhenDestroyed(GdkWindow* foreign);

}  // namespace platform::gtkx
