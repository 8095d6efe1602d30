// The pixmaps a StatusNotifierItem host reads: each pixel as alpha, red,
// green, blue in that byte order (ARGB32 in network order), alpha straight
// and not premultiplied, rows read by the pixbuf's stride; the image itself,
// then a copy that fits the panel slot when it is larger.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtkx/owned.h"
#include "platform/tray/sni_pixmap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::tray::SniPixmaps;

struct Pixmap {
  int width;
  int height;
  Bytes argb;
};

std::vector<Pixmap> Read(GVariant* pixmaps) {
  EXPECT_STREQ(g_variant_get_type_string(pixmaps), "a(iiay)");
  std::vector<Pixmap> read;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    GVariant* entry = g_variant_get_child_value(pixmaps, i);
    Pixmap pixmap{};
    GVariant* bytes = nullptr;
    g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(entry);
    read.push_back(std::move(pixmap));
  }
  return read;
}

// A pixbuf over rows of stride bytes each, copied so the test's bytes may
// go; the bytes past a row's pixels are padding the conversion must skip.
platform::gtkx::Object<GdkPixbuf> PixbufOf(const Bytes& rows, bool alpha, int width, int height,
                                           int stride) {
  GdkPixbuf* view = gdk_pixbuf_new_from_data(rows.data(), GDK_COLORSPACE_RGB, alpha, 8, width,
                                             height, stride, nullptr, nullptr);
  auto copy = platform::gtkx::Object<GdkPixbuf>::Adopt(gdk_pixbuf_copy(view));
  g_object_unref(view);
  return copy;
}

TEST(SniPixmap, EachPixelIsAlphaRedGreenBlueWithStraightAlpha) {
  struct Case {
    const char* name;
    bool alpha;
    int width;
    int height;
    int stride;
    Bytes rows;
    Bytes argb;
  };
  constexpr std::uint8_t kPad = 0xEE;  // never a pixel's byte
  const Case cases[] = {
      {"opaque, transparent and half-covered pixels keep their colour as it is",
       true,
       2,
       2,
       8,
       {0x10, 0x20, 0x30, 0xFF, /**/ 0x80, 0x40, 0x20, 0x00,  //
        0xFF, 0x00, 0x7F, 0x80, /**/ 0x01, 0x02, 0x03, 0x04},
       {0xFF, 0x10, 0x20, 0x30, /**/ 0x00, 0x80, 0x40, 0x20,  //
        0x80, 0xFF, 0x00, 0x7F, /**/ 0x04, 0x01, 0x02, 0x03}},
      {"rows padded past their pixels",
       true,
       1,
       2,
       12,
       {0xA1, 0xB2, 0xC3, 0x40, kPad, kPad, kPad, kPad, kPad, kPad, kPad, kPad,  //
        0x0A, 0x0B, 0x0C, 0xC0, kPad, kPad, kPad, kPad, kPad, kPad, kPad, kPad},
       {0x40, 0xA1, 0xB2, 0xC3, /**/ 0xC0, 0x0A, 0x0B, 0x0C}},
      {"no alpha channel: every pixel opaque",
       false,
       3,
       1,
       12,
       {0x11, 0x22, 0x33, /**/ 0x44, 0x55, 0x66, /**/ 0x77, 0x88, 0x99, /**/ kPad, kPad, kPad},
       {0xFF, 0x11, 0x22, 0x33, /**/ 0xFF, 0x44, 0x55, 0x66, /**/ 0xFF, 0x77, 0x88, 0x99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pixbuf = PixbufOf(c.rows, c.alpha, c.width, c.height, c.stride);
    const auto pixmaps = Read(SniPixmaps(pixbuf.get()).get());
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, c.width);
    EXPECT_EQ(pixmaps[0].height, c.height);
    EXPECT_EQ(pixmaps[0].argb, c.argb);
  }
}

TEST(SniPixmap, AnImageLargerThanThePanelSlotAlsoComesShrunkToFitIt) {
  struct Case {
    int width;
    int height;
    std::vector<std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {1, 1, {{1, 1}}},
      {32, 32, {{32, 32}}},
      {33, 33, {{33, 33}, {32, 32}}},
      {64, 48, {{64, 48}, {32, 24}}},
      {40, 1, {{40, 1}, {32, 1}}},
      {2, 200, {{2, 200}, {1, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto pixbuf = platform::gtkx::Object<GdkPixbuf>::Adopt(
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, c.width, c.height));
    gdk_pixbuf_fill(pixbuf.get(), 0x336699CCu);  // RGBA
    const auto pixmaps = Read(SniPixmaps(pixbuf.get()).get());
    std::vector<std::pair<int, int>> sizes;
    for (const Pixmap& pixmap : pixmaps) {
      sizes.emplace_back(pixmap.width, pixmap.height);
      EXPECT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
      // A uniform image stays uniform however it is shrunk.
      for (std::size_t i = 0; i + 4 <= pixmap.argb.size(); i += 4) {
        ASSERT_EQ(Bytes(pixmap.argb.begin() + i, pixmap.argb.begin() + i + 4),
                  (Bytes{0xCC, 0x33, 0x66, 0x99}))
            << pixmap.width << "x" << pixmap.height << " at byte " << i;
      }
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(SniPixmap, NoImageIsAnEmptyList) { EXPECT_TRUE(Read(SniPixmaps(nullptr).get()).empty()); }

}  // namespace
