// Runs whatever the decoder makes of arbitrary bytes on through the path
// that hands it to GDK and to the trays: the pixbuf, the shrunk copies each
// tray size gets, and the pixmap list StatusNotifierItem hosts read. Every
// listed entry also goes through the pixbuf conversion, as the application
// icon's entries do. Any sanitizer report or broken invariant is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/graphics/ico_decoder.h"
#include "platform/graphics/pixbuf.h"
#include "platform/tray/sni_pixmap.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The pixbuf must hold exactly the decoded pixels.
platform::gtkx::Object<GdkPixbuf> CheckedPixbuf(const platform::graphics::Image& image) {
  auto pixbuf = platform::graphics::PixbufFromImage(image);
  Require(pixbuf && gdk_pixbuf_get_width(pixbuf.get()) == image.width &&
          gdk_pixbuf_get_height(pixbuf.get()) == image.height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (int y = 0; y < image.height; ++y) {
    Require(std::memcmp(pixels + static_cast<std::size_t>(y) * stride,
                        image.rgba.data() + y * rowBytes, rowBytes) == 0);
  }
  return pixbuf;
}

void CheckPixmaps(GdkPixbuf* pixbuf) {
  auto list = platform::tray::SniPixmaps(pixbuf);
  Require(list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("a(iiay)")));
  const std::size_t count = g_variant_n_children(list.get());
  const int largest = std::max(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  Require(count == (largest > platform::tray::kSniSmallSize ? 2u : 1u));
  for (std::size_t i = 0; i < count; ++i) {
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(list.get(), i, "(ii@ay)", &width, &height, &bytes);
    Require(width > 0 && height > 0 &&
            g_variant_n_children(bytes) == static_cast<std::size_t>(width) * height * 4);
    g_variant_unref(bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  try {
    auto pixbuf = CheckedPixbuf(platform::graphics::DecodeChosen(file, 24));
    for (const int slot : {16, 22, 24, 48}) {
      auto fitted = platform::graphics::ScaledDownToFit(pixbuf.get(), slot);
      Require(fitted && gdk_pixbuf_get_width(fitted.get()) <= slot &&
              gdk_pixbuf_get_height(fitted.get()) <= slot);
    }
    CheckPixmaps(pixbuf.get());
  } catch (const platform::graphics::IconError&) {
  }
  try {
    const auto entries = platform::graphics::ListEntries(file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      try {
        CheckedPixbuf(platform::graphics::DecodeEntry(file, i));
      } catch (const platform::graphics::IconError&) {
      }
    }
  } catch (const platform::graphics::IconError&) {
  }
  return 0;
}
