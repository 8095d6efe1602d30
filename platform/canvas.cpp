/*
 * Paints an icon through the borrowed cairo context; an icon that has no pixbuf leaves the canvas
 * untouched.
 */
#include "platform/canvas.h"

#include <gdk/gdk.h>

namespace platform {

void TCanvas::Draw(int x, int y, const graphics::TIcon& icon) {
  GdkPixbuf* pixbuf = icon.Pixbuf();
  if (pixbuf == nullptr) return;
  gdk_cairo_set_source_pixbuf(context_, pixbuf, x, y);
  cairo_rectangle(context_, x, y, icon.Width(), icon.Height());
  cairo_fill(context_);
}

}  // namespace platform
