/*
 * Converts a pixbuf's rows into the byte layout hosts expect, once at full size and, for a larger
 * image, once more from a reduced copy.
 */
#include "platform/tray/sni_pixmap.h"

#include <algorithm>
#include <vector>

#include "platform/graphics/pixbuf.h"

namespace platform::tray {

namespace {

// One (iiay) entry: ARGB32 in network byte order, straight alpha as the
// icon holds it.
GVariant* PixmapEntry(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<guint8> argb;
  argb.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Each row starts from its stride, because rows may be padded: 5 RGB pixels take 15 bytes but
    // may have a stride of 16.
    const guchar* p = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += channels) {
      // Writing single bytes gives the same order on any CPU: opaque RGB 10, 20, 30 becomes 255,
      // 10, 20, 30.
      argb.insert(argb.end(), {static_cast<guint8>(alpha ? p[3] : 255), p[0], p[1], p[2]});
    }
  }
  // The array copies the bytes, so argb may go.
  return g_variant_new("(ii@ay)", width, height,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

}  // namespace

gtkx::Variant SniPixmaps(GdkPixbuf* pixbuf) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf != nullptr) {
    g_variant_builder_add_value(&builder, PixmapEntry(pixbuf));
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    // A 32x32 image gives one entry, 33x20 two; if scaling fails, the full image stands alone.
    if (std::max(width, height) > kSniSmallSize) {
      auto small = graphics::ScaledDownToFit(pixbuf, kSniSmallSize);
      if (small) g_variant_builder_add_value(&builder, PixmapEntry(small.get()));
    }
  }
  return gtkx::TakeVariant(g_variant_builder_end(&builder));
}

}  // namespace platform::tray
