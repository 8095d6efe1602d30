// Differential check against gdk-pixbuf's own ICO loader on ordinary
// one-image files, the kind both must read the same. Transparent pixels
// are compared by alpha only: their colour is invisible and the two
// decoders need not agree on it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/graphics/ico_decoder.h"
#include "tests/gdk_pixbuf_reference.h"
#include "tests/unit/ico_builder.h"

namespace {

using icotest::Bytes;
using icotest::Dib;
using icotest::Rgba;

platform::graphics::Image LoadWithGdkPixbuf(const Bytes& file) {
  return reference::Decode("ico", file);
}

// Builds plain images whose pixels follow from the running index i, where i / w is the row. The
// row term shifts the patterns from line to line, so swapped or slanted rows do not go unnoticed.
Dib Sample(int bpp, int w, int h) {
  Dib d;
  d.width = w;
  d.height = h;
  d.bpp = bpp;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) d.mask.push_back((i * 7 + i / w) % 5 == 0);
  if (bpp == 1) {
    // gdk-pixbuf draws 1-bit images black and white whatever the palette
    // says, so only the usual palette is common ground.
    d.palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    for (std::size_t i = 0; i < n; ++i) d.indices.push_back((i * 13 + i / w * 5) % 2);
  } else if (bpp == 4 || bpp == 8) {
    for (unsigned i = 0; i < (1u << bpp); ++i) {
      // Green is 3i + 7 modulo 256, which differs for every index, so a misread index always
      // changes the colour.
      d.palette.push_back({static_cast<std::uint8_t>(i * 53), static_cast<std::uint8_t>(i * 3 + 7),
                           static_cast<std::uint8_t>(255 - i * 11), 0});
    }
    for (std::size_t i = 0; i < n; ++i) d.indices.push_back((i * 13 + i / w * 5) % (1u << bpp));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // At 32 bpp, alpha is 0 at every index divisible by 256. The 1x1 image thus has no alpha at
      // all and depends on its mask, which makes pixel 0 transparent as well.
      d.pixels.push_back({static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(i / w * 17),
                          static_cast<std::uint8_t>(i * 31 + 3),
                          bpp == 32 ? static_cast<std::uint8_t>(i * 29 % 256) : std::uint8_t{255}});
    }
  }
  return d;
}

class AgreesWithGdkPixbuf : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(AgreesWithGdkPixbuf, SamePixels) {
  const auto [bpp, side] = GetParam();
  const Bytes file = icotest::BuildIco(Sample(bpp, side, side));
  const platform::graphics::Image ours = platform::graphics::DecodeChosen(file, 24);
  const platform::graphics::Image theirs = LoadWithGdkPixbuf(file);
  // These checks stop the test on a mismatch, because the loop below uses the same offsets in both
  // buffers and would read past the shorter one.
  ASSERT_EQ(ours.width, theirs.width);
  ASSERT_EQ(ours.height, theirs.height);
  ASSERT_EQ(ours.rgba.size(), theirs.rgba.size());
  int mismatches = 0;
  // Moves one pixel, four bytes, at a time and stops after five mismatches, so a broken decoder
  // does not flood the log with up to 65536 failures.
  for (std::size_t i = 0; i < ours.rgba.size() && mismatches < 5; i += 4) {
    const bool visible = theirs.rgba[i + 3] != 0;
    // Alpha is compared first, so once it matches, "visible" holds for both decoders. The colour
    // comparison covers the three bytes before alpha.
    const bool same = ours.rgba[i + 3] == theirs.rgba[i + 3] &&
                      (!visible || std::equal(&ours.rgba[i], &ours.rgba[i + 3], &theirs.rgba[i]));
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "pixel " << i / 4 << ": ours " << int{ours.rgba[i]} << ","
                    << int{ours.rgba[i + 1]} << "," << int{ours.rgba[i + 2]} << ","
                    << int{ours.rgba[i + 3]} << " gdk-pixbuf " << int{theirs.rgba[i]} << ","
                    << int{theirs.rgba[i + 1]} << "," << int{theirs.rgba[i + 2]} << ","
                    << int{theirs.rgba[i + 3]};
    }
  }
}

// Five depths and six sides give 30 tests. Side 1 is the smallest image, 37 leaves partly filled
// bytes at 1 and 4 bpp, and 256 is the largest bitmap side the decoder takes.
INSTANTIATE_TEST_SUITE_P(OneImageFiles, AgreesWithGdkPixbuf,
                         testing::Combine(testing::Values(1, 4, 8, 24, 32),
                                          testing::Values(1, 16, 20, 37, 48, 256)),
                         [](const auto& info) {
                           // Both parameters go into the name, as in bpp8_48px, because GoogleTest
                           // needs names to be unique.
                           return "bpp" + std::to_string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "px";
                         });

}  // namespace
