/*
 * Copies decoded RGBA pixels into a pixbuf with memory of its own, and shrinks a pixbuf by one
 * factor for both sides.
 */
#include "platform/graphics/pixbuf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace platform::graphics {

gtkx::Object<GdkPixbuf> PixbufFromImage(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  auto pixbuf = gtkx::Object<GdkPixbuf>::Adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height));
  if (!pixbuf) throw std::bad_alloc();
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  guchar* target = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::uint8_t* source = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    // Copied row by row because the pixbuf sets its own stride, which may be wider than width * 4.
    std::memcpy(target + static_cast<std::size_t>(y) * stride, source + y * rowBytes, rowBytes);
  }
  return pixbuf;
}

gtkx::Object<GdkPixbuf> ScaledDownToFit(GdkPixbuf* pixbuf, int size) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= size && height <= size) return gtkx::Object<GdkPixbuf>::Share(pixbuf);
  const double scale = static_cast<double>(size) / std::max(width, height);
  // With size 48, 256x64 has scale 0.1875 and gives 48x12; 256x2 would round to a height of 0, so
  // each side is kept at 1 or more.
  return gtkx::Object<GdkPixbuf>::Adopt(gdk_pixbuf_scale_simple(
      pixbuf, std::max(1, static_cast<int>(std::lround(width * scale))),
      std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_HYPER));
}

}  // namespace platform::graphics
