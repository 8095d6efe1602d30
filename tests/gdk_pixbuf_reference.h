// gdk-pixbuf's own decoding of an image file, as the decoder's Image, for
// comparing the two: the unit tests check pixels against it, the benchmarks
// time against it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/graphics/ico_decoder.h"
#include "platform/gtkx/owned.h"

namespace reference {

// Loads file with gdk-pixbuf's loader of this type ("ico", "png"); throws
// with gdk-pixbuf's message when it refuses.
inline platform::gtkx::Object<GdkPixbufLoader> Load(const char* type,
                                                    std::span<const std::uint8_t> file) {
  platform::gtkx::Error error;
  auto loader = platform::gtkx::Object<GdkPixbufLoader>::Adopt(
      gdk_pixbuf_loader_new_with_type(type, error.out()));
  if (!loader) throw std::runtime_error(error.message());
  if (!gdk_pixbuf_loader_write(loader.get(), file.data(), file.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    throw std::runtime_error(error ? error.message() : "gdk-pixbuf failed");
  }
  if (gdk_pixbuf_loader_get_pixbuf(loader.get()) == nullptr) {
    throw std::runtime_error("gdk-pixbuf gave no image");
  }
  return loader;
}

// The same, as RGBA rows top to bottom.
inline platform::graphics::Image Decode(const char* type, std::span<const std::uint8_t> file) {
  const auto loader = Load(type, file);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  platform::graphics::Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  return image;
}

}  // namespace reference
