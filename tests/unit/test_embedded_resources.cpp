// The icons the executable carries: the built-in tray image must be the
// exact 478-byte file its pixel table describes, and the application icon
// must hold its six sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "platform/resources.h"
#include "tests/unit/ico_builder.h"

namespace {

// The tray image, top row first, one palette index per pixel.
constexpr std::array<const char*, 22> kTrayPixels = {
    "0000002222222222222222", "0000002222222222222222", "0000022222222222222222",
    "0000022222222222222222", "0000022222222222222222", "0000222222222222222222",
    "0000022222111111112222", "0000022111111111111111", "0000022111111111111111",
    "0000022111111111111111", "0000022111111111111111", "0002222111111111111111",
    "0002222111111111111111", "0002222211111111111111", "0002222211111111111111",
    "0000222221111111111111", "0002222222111111111111", "0022222222211111111111",
    "0022222222211111111111", "0022222222211111111111", "0022222222211111111111",
    "0022222222211111111111",
};

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kTrayPalette[] = {{0, 0, 0}, {160, 47, 255}, {210, 198, 0}};

// The icon file the tests' own writer makes of the pixel table: one 4-bit
// image, a full palette, every pixel opaque.
std::vector<std::uint8_t> ExpectedTrayImageFile() {
  icotest::Dib dib;
  dib.width = 22;
  dib.height = 22;
  dib.bpp = 4;
  for (int entry = 0; entry < 16; ++entry) {
    const Rgb colour = entry < 3 ? kTrayPalette[entry] : Rgb{0, 0, 0};
    dib.palette.push_back({colour.r, colour.g, colour.b});
  }
  for (const char* row : kTrayPixels) {
    for (int x = 0; x < 22; ++x) dib.indices.push_back(static_cast<std::uint8_t>(row[x] - '0'));
  }
  return icotest::BuildIco(dib);
}

// The embedded resource of that name; one that is missing fails the test
// that asks for it.
platform::TResource Embedded(const char* name) {
  std::optional<platform::TResource> resource = platform::TResource::Find(name);
  if (!resource) throw std::runtime_error(std::string("no embedded resource ") + name);
  return std::move(*resource);
}

TEST(EmbeddedResources, TrayImageIsTheDescribedFileByteForByte) {
  const platform::TResource resource = Embedded("TRAYIMAGE");
  const auto bytes = resource.Bytes();
  const auto expected = ExpectedTrayImageFile();
  ASSERT_EQ(expected.size(), 478u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(EmbeddedResources, TrayImageDecodesToItsPixelTable) {
  const platform::TResource resource = Embedded("TRAYIMAGE");
  const platform::graphics::Image image = platform::graphics::DecodeChosen(resource.Bytes(), 24);
  ASSERT_EQ(image.width, 22);
  ASSERT_EQ(image.height, 22);
  for (int y = 0; y < 22; ++y) {
    for (int x = 0; x < 22; ++x) {
      const Rgb colour = kTrayPalette[kTrayPixels[y][x] - '0'];
      const std::uint8_t* pixel = &image.rgba[(y * 22 + x) * 4];
      ASSERT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}),
                (std::array<int, 4>{colour.r, colour.g, colour.b, 255}))
          << "at " << x << "," << y;
    }
  }
}

TEST(EmbeddedResources, ApplicationIconHoldsSixSizesOfThirtyTwoBits) {
  const platform::TResource resource = Embedded("MAINICON");
  const auto entries = platform::graphics::ListEntries(resource.Bytes());
  std::vector<int> sizes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].width, entries[i].height);
    EXPECT_EQ(entries[i].bitCount, 32);
    sizes.push_back(entries[i].width);
    const platform::graphics::Image image = platform::graphics::DecodeEntry(resource.Bytes(), i);
    EXPECT_EQ(image.width, entries[i].width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));
  // The largest image is stored PNG-compressed.
  const auto bytes = resource.Bytes();
  const std::uint32_t offset = bytes[18] | bytes[19] << 8 | bytes[20] << 16 | bytes[21] << 24;
  EXPECT_EQ(bytes[offset + 1], 'P');
  EXPECT_EQ(bytes[offset + 2], 'N');
}

TEST(EmbeddedResources, UnknownNameIsAbsent) {
  EXPECT_FALSE(platform::TResource::Find("NOSUCHRESOURCE").has_value());
}

}  // namespace
