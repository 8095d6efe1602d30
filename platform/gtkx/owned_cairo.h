// Owner of a cairo drawing context.
#pragma once

#include <cairo.h>

#include <memory>

namespace gtkx {

struct CairoDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

using CairoContext = std::unique_ptr<cairo_t, CairoDestroy>;

}  // namespace gtkx
