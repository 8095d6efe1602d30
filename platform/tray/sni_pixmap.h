// The icon as StatusNotifierItem hosts read it: a list of ARGB32 pixmaps.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtkx/owned_gio.h"

namespace platform::tray {

// Hosts get a copy that already fits a panel slot, so they do not have to
// shrink the full image with whatever filter they use.
constexpr int kSniSmallSize = 32;

// The a(iiay) value for pixbuf: the image itself, then a copy shrunk to
// kSniSmallSize when it is larger; an empty list for no image.
gtkx::Variant SniPixmaps(GdkPixbuf* pixbuf);

}  // namespace platform::tray
