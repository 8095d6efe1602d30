// The hand-off of a decoded icon image to GDK: a pixbuf made from it, and
// the shrunk copies the trays get. Needs only gdk-pixbuf, not a display.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/graphics/ico_decoder.h"
#include "platform/gtkx/owned.h"

namespace platform::graphics {

// Converts a decoded image into a new pixbuf (both are straight-alpha RGBA);
// empty for an empty image.
gtkx::Object<GdkPixbuf> PixbufFromImage(const Image& image);

// pixbuf shrunk to fit a size x size slot, keeping its proportions, with a
// filter that stays sharp; pixbuf itself (another reference) when it fits
// already. Images are never scaled up: that only blurs them.
gtkx::Object<GdkPixbuf> ScaledDownToFit(GdkPixbuf* pixbuf, int size);

}  // namespace platform::graphics
