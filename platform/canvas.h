// TCanvas: drawing on a form's client area during its OnPaint.
#pragma once

#include <cairo.h>

#include "platform/graphics/icon.h"

namespace platform {

class TCanvas {
 public:
  explicit TCanvas(cairo_t* context) : context_(context) {}

  // Draws the icon's image at its own size with its top-left corner at the
  // client point x, y, blending its transparency over what is there.
  void Draw(int x, int y, const graphics::TIcon& icon);

 private:
  cairo_t* context_;  // not owned: lives for one paint
};

}  // namespace platform
