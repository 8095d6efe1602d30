// The decoder against icon files built in memory (see ico_builder.h): each
// depth and header, the choice of entry, transparency rules, PNG entries and
// every class of damage with the message it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "tests/unit/ico_builder.h"

namespace {

using icotest::Bytes;
using icotest::Dib;
using icotest::Entry;
using icotest::Rgba;

// Regroups the decoder's flat buffer, four bytes per pixel in the order red, green, blue, alpha,
// so that whole images compare with ==. A length that is not a multiple of 4 would lose its tail
// here, which is why the round trip test also checks the buffer size.
std::vector<Rgba> Pixels(const platform::graphics::Image& img) {
  std::vector<Rgba> out(img.rgba.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {img.rgba[i * 4], img.rgba[i * 4 + 1], img.rgba[i * 4 + 2], img.rgba[i * 4 + 3]};
  }
  return out;
}

// Message of the IconError that f throws, or "" if it throws none.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    // Only IconError is turned into text. Any other exception leaves this function and fails the
    // test, so a wrong exception type cannot pass for the right message.
    f();
  } catch (const platform::graphics::IconError& e) {
    return e.what();
  }
  // An unexpected success gives "", which differs from every message the tests ask for.
  return "";
}

std::string Damaged(const std::string& why) { return "The icon data is damaged: " + why; }

// A deterministic scatter, so neighbouring pixels differ.
unsigned Scatter(int x, int y) { return static_cast<unsigned>(x * 7 + y * 13 + (x * y) % 5); }

// One byte per pixel, row by row from the top, with 1 meaning transparent. Scatter(0, 0) is 0, so
// the top left pixel is transparent in every sample, including the 1x1 image.
std::vector<std::uint8_t> ScatteredMask(int w, int h) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[y * w + x] = Scatter(x, y) % 3 == 0;
  return m;
}

// Levels that survive the 5-bit round trip exactly (bit replication).
constexpr std::uint8_t kLevels5[] = {0, 8, 66, 132, 189, 255};

// A w x h image at the given depth with distinct-looking content and a
// scattered mask, plus the pixels it must decode to.
std::pair<Dib, std::vector<Rgba>> SampleImage(int bpp, int w, int h) {
  Dib d;
  d.width = w;
  d.height = h;
  d.bpp = bpp;
  d.mask = ScatteredMask(w, h);
  std::vector<Rgba> want(static_cast<std::size_t>(w) * h);
  if (bpp <= 8) {
    const unsigned n = 1u << bpp;
    // Green is 255 - i, which differs for each of at most 256 entries, so a wrongly read index
    // shows up as a wrong colour. At 1 bpp the two colours are (0, 255, 5) and (37, 254, 96). The
    // products for red and blue may wrap at 256 without harm.
    for (unsigned i = 0; i < n; ++i) {
      d.palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 91 + 5), 0xFF});
    }
    // Indices are pushed row by row from the top, the same order as the mask and the expected
    // pixels, so one running index serves all three.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d.indices.push_back(Scatter(x, y) % n);
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = d.palette[d.indices[i]];
  } else {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        Rgba c;
        // A 16-bit file keeps five bits per channel, so only levels that expand back to themselves
        // can be compared exactly. Level 16, for example, becomes (16 << 3) | (16 >> 2) = 132.
        if (bpp == 16) {
          c = {kLevels5[x % 6], kLevels5[(x + y) % 6], kLevels5[(y * 5 + 1) % 6], 0xFF};
        } else {
          c = {static_cast<std::uint8_t>(x * 29 + y), static_cast<std::uint8_t>(y * 53 + 1),
               static_cast<std::uint8_t>(Scatter(x, y) * 11), 0xFF};
        }
        // The value 40k + 1 stays odd after wrapping at 256, so no pixel gets alpha 0. The image
        // therefore counts as having an alpha channel and its mask must not matter.
        if (bpp == 32) c.a = static_cast<std::uint8_t>(Scatter(x, y) * 40 + 1);
        d.pixels.push_back(c);
      }
    }
    want = d.pixels;
  }
  // A 32-bit image with alpha ignores its mask; all others obey it.
  if (bpp != 32) {
    // Only alpha is cleared. The expected colour under a masked pixel stays, so the decoder must
    // keep the stored colour of transparent pixels too.
    for (std::size_t i = 0; i < want.size(); ++i)
      if (d.mask[i]) want[i].a = 0;
  }
  return {d, want};
}

// Decodes entry 0 directly and so bypasses the choice of entry. Tests of a single image use it to
// keep a failure in the choosing rules apart from one in the decoding.
platform::graphics::Image DecodeOnly(const Bytes& file) {
  return platform::graphics::DecodeEntry(file, 0);
}

// ---------------------------------------------------------------------------
// Container

TEST(IcoContainer, RejectsWhatIsNotAnIconOrCursor) {
  // Each bad header below is a copy of this valid file with one thing changed, so the rejection
  // can only come from that change. The 16-bit fields lie at offset 0 (reserved), 2 (type) and 4
  // (count).
  Bytes good = icotest::BuildIco(SampleImage(8, 4, 4).first);
  Bytes badReserved = good;
  icotest::Put16(badReserved, 0, 1);
  Bytes typeZero = good;
  icotest::Put16(typeZero, 2, 0);
  Bytes typeThree = good;
  icotest::Put16(typeThree, 2, 3);
  Bytes shortDirectory = good;
  // One byte less than a directory with one entry needs, the smallest cut that leaves the
  // directory incomplete.
  shortDirectory.resize(icotest::FirstImageAt(1) - 1);
  Bytes countTooBig = good;
  // A count of 65535 would need 6 + 65535 * 16 = 1048566 bytes of directory, far more than this
  // file has.
  icotest::Put16(countTooBig, 4, 0xFFFF);
  const Bytes pngFile = icotest::EncodePng(1, 1, {{1, 2, 3, 4}});
  // The first two bytes are not zero, so they cannot be the reserved word of an icon header. The
  // PNG signature above fails in the same way.
  const Bytes bmpFile = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0};

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"header cut short", {0, 0, 1, 0, 1}},
      {"reserved not zero", badReserved},
      {"type 0", typeZero},
      {"type 3", typeThree},
      {"directory cut short", shortDirectory},
      {"count beyond the file", countTooBig},
      {"a PNG file", pngFile},
      {"a BMP file", bmpFile},
  };
  // Listing, choosing and direct decoding must all reject the header with the same message,
  // whichever of them a caller uses first.
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const Bytes& bytes = input;  // lambdas cannot capture structured bindings in C++20
    EXPECT_EQ(ErrorOf([&] { platform::graphics::ListEntries(bytes); }),
              "Stream is not an Icon type");
    EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(bytes, 24); }),
              "Stream is not an Icon type");
    EXPECT_EQ(ErrorOf([&] { DecodeOnly(bytes); }), "Stream is not an Icon type");
  }
}

TEST(IcoContainer, ZeroCountHoldsNoImages) {
  // Type 1 is an icon and type 2 a cursor. For both, a count of zero is a well-formed header with
  // nothing in it, so the message differs from the one for a foreign file.
  for (std::uint16_t type : {1, 2}) {
    SCOPED_TRACE(type);
    const Bytes file = icotest::BuildIco(std::vector<Entry>{}, type);
    EXPECT_EQ(ErrorOf([&] { platform::graphics::ListEntries(file); }),
              "The icon file holds no images");
    EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(file, 24); }),
              "The icon file holds no images");
  }
}

TEST(IcoContainer, CursorDecodesLikeAnIcon) {
  auto [dib, want] = SampleImage(4, 9, 7);
  Entry e = icotest::EntryFor(dib);
  // A cursor's directory entry keeps its hotspot in the two fields that an icon uses for planes
  // and bit count. The depth listed below must be the bitmap header's 4 and not this 200.
  e.planes = 3;  // hotspot, which must not be read as a depth
  e.bitCount = 200;
  const Bytes cur = icotest::BuildIco({e}, 2);
  const auto entries = platform::graphics::ListEntries(cur);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bitCount, 4);
  const platform::graphics::Image img = platform::graphics::DecodeChosen(cur, 24);
  EXPECT_EQ(img.width, 9);
  EXPECT_EQ(img.height, 7);
  EXPECT_EQ(Pixels(img), want);
}

TEST(IcoContainer, IndexPastTheDirectoryIsACallerBug) {
  const Bytes file = icotest::BuildIco(SampleImage(8, 2, 2).first);
  // The file has one entry, so 1 is the first index out of range. The exception is
  // std::out_of_range and not IconError, which keeps a programming mistake apart from a damaged
  // file.
  EXPECT_THROW(platform::graphics::DecodeEntry(file, 1), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Bitmap decoding: every depth with every header size, both row orders.

class BitmapRoundTrip : public testing::TestWithParam<std::tuple<int, int, bool>> {};

TEST_P(BitmapRoundTrip, DecodesToTheLogicalImage) {
  const auto [bpp, headerSize, topDown] = GetParam();
  // 37 pixels wide: colour rows need padding at every depth and the mask
  // spans two 32-bit words.
  for (auto [w, h] : {std::pair{37, 5}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // The sample is rebuilt for each size, and its expected pixels run from the top row down. The
    // header size and row order set next change only how the file stores the image, so the
    // expectation stays the same for all of them. At 24 bpp a row of 37 pixels takes 111 bytes and
    // is stored as 112, so a decoder that forgot the padding would drift by one byte per row.
    auto [dib, want] = SampleImage(bpp, w, h);
    dib.headerSize = static_cast<std::uint32_t>(headerSize);
    dib.topDown = topDown;
    const platform::graphics::Image img =
        platform::graphics::DecodeChosen(icotest::BuildIco(dib), 24);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    // Checked apart from the pixels because Pixels drops an incomplete last pixel.
    EXPECT_EQ(img.rgba.size(), static_cast<std::size_t>(w) * h * 4);
    EXPECT_EQ(Pixels(img), want);
  }
}

// Six depths, three header sizes and two row orders give 36 tests, each running both image sizes.
INSTANTIATE_TEST_SUITE_P(AllDepths, BitmapRoundTrip,
                         testing::Combine(testing::Values(1, 4, 8, 16, 24, 32),
                                          testing::Values(40, 108, 124), testing::Bool()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, so all three parameters go in, as
                           // in bpp24_header40_topdown.
                           return "bpp" + std::to_string(std::get<0>(info.param)) + "_header" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_topdown" : "_bottomup");
                         });

TEST(IcoBitmap, SixteenBitIsFiveFiveFive) {
  // One pixel per channel extreme; the top bit of the word is unused.
  Dib d;
  d.width = 4;
  d.height = 1;
  d.bpp = 16;
  d.pixels.resize(4);
  // The builder only lays out the file here. The four colour words are overwritten below, so the
  // test fixes the exact bits and does not depend on how the builder packs a pixel.
  Bytes file = icotest::BuildIco(d);
  // The pixel row follows the 40-byte header at once, as a 16-bit image without a colour table has
  // nothing in between. Four words make 8 bytes, so the row needs no padding.
  const std::size_t row = icotest::FirstImageAt(1) + 40;
  // Red is bits 10 to 14, green 5 to 9 and blue 0 to 4. 0x801F is full blue with the top bit set,
  // which must change nothing. 0x4210 holds 16 in each channel, which expands to 132.
  const std::uint16_t words[] = {0x7C00, 0x03E0, 0x801F, 0x4210};
  for (int i = 0; i < 4; ++i) icotest::Put16(file, row + 2 * i, words[i]);
  const std::vector<Rgba> want = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}};
  EXPECT_EQ(Pixels(DecodeOnly(file)), want);
}

TEST(IcoBitmap, StandardBitfieldsAreAcceptedOthersAreNot) {
  for (int bpp : {16, 32}) {
    // With the 40-byte header the masks follow the header, while the two longer headers contain
    // them at the same place. One offset therefore serves all three.
    for (std::uint32_t header : {40u, 108u, 124u}) {
      SCOPED_TRACE(testing::Message() << bpp << " bpp, header " << header);
      auto [dib, want] = SampleImage(bpp, 6, 3);
      dib.headerSize = header;
      dib.bitfields = true;
      Bytes file = icotest::BuildIco(dib);
      EXPECT_EQ(Pixels(DecodeOnly(file)), want);

      // 5-6-5 for 16 bits, swapped red and blue for 32.
      const std::size_t masks = icotest::FirstImageAt(1) + icotest::dib::kMasks;
      // Red is the first mask and blue the third, 8 bytes on; the green one between them stays as
      // built. Other channel layouts must be refused, since decoding them as the standard layout
      // would give wrong colours without any error.
      icotest::Put32(file, masks, bpp == 16 ? 0xF800 : 0x000000FF);
      icotest::Put32(file, masks + 8, bpp == 16 ? 0x001F : 0x00FF0000);
      EXPECT_EQ(ErrorOf([&] { DecodeOnly(file); }), Damaged("unsupported compression"));
    }
  }
}

TEST(IcoBitmap, DeepImageSkipsItsOptionalColourTable) {
  auto [dib, want] = SampleImage(24, 5, 2);
  // The pixels of a 24-bit image hold their own colours, so this table only pushes the rows 3 * 4
  // = 12 bytes further into the data. A decoder that overlooked it would read the table as the
  // first pixels.
  dib.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  EXPECT_EQ(Pixels(DecodeOnly(icotest::BuildIco(dib))), want);
}

TEST(IcoBitmap, LargestBitmapDecodes) {
  // 256 is the limit for the side of a bitmap entry; the damage table below shows 257 being
  // refused.
  auto [dib, want] = SampleImage(32, 256, 256);
  const platform::graphics::Image img = DecodeOnly(icotest::BuildIco(dib));
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.height, 256);
  EXPECT_EQ(Pixels(img), want);
}

// ---------------------------------------------------------------------------
// Transparency

TEST(IcoAlpha, ThirtyTwoBitWithAllAlphaZeroTakesTheMask) {
  auto [dib, want] = SampleImage(32, 11, 4);
  // Taken literally, alpha 0 everywhere would make the whole image invisible. The decoder treats
  // it as an unused channel instead and falls back to the mask.
  for (Rgba& p : dib.pixels) p.a = 0;
  // Unmasked pixels must come out as 255 and not as the stored 0, so the mask replaces the alpha
  // channel entirely.
  for (std::size_t i = 0; i < want.size(); ++i) want[i].a = dib.mask[i] ? 0 : 255;
  EXPECT_EQ(Pixels(DecodeOnly(icotest::BuildIco(dib))), want);
}

TEST(IcoAlpha, ThirtyTwoBitWithAnyAlphaIgnoresTheMask) {
  // A single pixel of alpha 1 is enough to make the alpha channel count.
  auto [dib, want] = SampleImage(32, 11, 4);
  for (Rgba& p : dib.pixels) p.a = 0;
  // In an image 11 pixels wide, index 23 is row 2, column 1. It lies away from the start, so a
  // check of the first pixel or the first row alone would miss it.
  dib.pixels[23].a = 1;
  // A mask of zeros would make every pixel opaque. If it were used, the result would be 255
  // throughout instead of 0 with a single 1.
  dib.mask.assign(dib.mask.size(), 0);
  want = dib.pixels;
  EXPECT_EQ(Pixels(DecodeOnly(icotest::BuildIco(dib))), want);
}

TEST(IcoAlpha, MissingMask) {
  struct Case {
    int bpp;
    bool alpha;
    int bytesShort;  // of the mask; -1 = no mask at all
    bool decodes;
  };
  // The mask may be missing or cut only when a 32-bit image has alpha of its own. The last case,
  // with nothing removed, shows that the same construction decodes when the mask is whole.
  const Case cases[] = {
      {1, false, -1, false}, {8, false, -1, false}, {24, false, -1, false}, {32, false, -1, false},
      {24, false, 1, false}, {32, true, -1, true},  {32, true, 1, true},    {8, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bpp << " bpp, alpha " << c.alpha << ", short " << c.bytesShort);
    auto [dib, want] = SampleImage(c.bpp, 13, 3);
    if (c.bpp == 32 && !c.alpha) {
      // Clearing the alpha makes the image depend on its mask. The expected pixels need no
      // matching change, because the case that gets here must fail.
      for (Rgba& p : dib.pixels) p.a = 0;
    }
    Entry e = icotest::EntryFor(dib);
    if (c.bytesShort < 0) {
      dib.writeMask = false;
      // The entry made above already holds its serialised bytes, so changing the Dib has no effect
      // on it and it must be built again.
      e = icotest::EntryFor(dib);
    } else {
      // The mask comes last, so shortening the data cuts the mask. A mask row of 13 pixels needs 2
      // bytes but takes 4, so the single byte removed is mere padding, and its absence still
      // counts as truncation.
      e.data.resize(e.data.size() - c.bytesShort);
    }
    const Bytes file = icotest::BuildIco({e});
    if (c.decodes) {
      EXPECT_EQ(Pixels(DecodeOnly(file)), want);
    } else {
      EXPECT_EQ(ErrorOf([&] { DecodeOnly(file); }), Damaged("image data is truncated"));
    }
  }
}

// ---------------------------------------------------------------------------
// Palettes

TEST(IcoPalette, IndicesPastTheStoredColoursAreBlack) {
  struct Case {
    int bpp;
    std::uint32_t colorsUsed;
    std::vector<std::uint8_t> indices;
  };
  // With three colours at 4 bpp, indices 0, 2, 3 and 15 give red 1, red 3, black and black. Such
  // an index is valid input and not damage. The case with 256 colours is the full table, where no
  // index lies past the end.
  const Case cases[] = {
      {1, 1, {0, 1, 1, 0}},
      {4, 3, {0, 2, 3, 15}},
      {8, 2, {1, 2, 128, 255}},
      {8, 256, {0, 1, 254, 255}},
  };
  const Rgba black{0, 0, 0, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, " << c.colorsUsed << " colours");
    Dib d;
    d.width = 4;
    d.height = 1;
    d.bpp = c.bpp;
    // Zero in this header field stands for the full table of the depth, here 256 colours.
    d.colorsUsed = c.colorsUsed == 256 ? 0 : c.colorsUsed;
    for (std::uint32_t i = 0; i < c.colorsUsed; ++i) {
      // The fourth byte of a palette entry is 0 while the expected alpha is 255, so the decoder
      // must not take that byte for alpha. Red starts at 1, which keeps the first stored colour
      // apart from black.
      d.palette.push_back({static_cast<std::uint8_t>(i + 1), 0x40, 0x80, 0});
    }
    d.indices = c.indices;
    d.mask = {0, 0, 0, 1};
    std::vector<Rgba> want;
    want.reserve(c.indices.size());
    for (std::uint8_t i : c.indices) {
      want.push_back(i < c.colorsUsed ? Rgba{static_cast<std::uint8_t>(i + 1), 0x40, 0x80, 255}
                                      : black);
    }
    // The mask covers the last pixel and takes away only its alpha, even where the index lies past
    // the stored colours.
    want[3].a = 0;
    EXPECT_EQ(Pixels(DecodeOnly(icotest::BuildIco(d))), want);
  }
}

TEST(IcoPalette, MoreColoursThanTheDepthHoldsIsDamage) {
  // The counts 3, 17 and 257 are each one more than the depth can index. At 4 bytes per colour,
  // 0xFFFFFFFF would wrap in 32 bits to 0xFFFFFFFC, so the count has to be checked before it is
  // multiplied.
  for (auto [bpp, count] :
       {std::pair{1, 3u}, std::pair{4, 17u}, std::pair{8, 257u}, std::pair{8, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(testing::Message() << bpp << " bpp, " << count << " colours");
    Dib d = SampleImage(bpp, 3, 3).first;
    d.colorsUsed = count;
    EXPECT_EQ(ErrorOf([&] { DecodeOnly(icotest::BuildIco(d)); }), Damaged("bad palette size"));
  }
}

// ---------------------------------------------------------------------------
// PNG entries

std::vector<Rgba> Gradient(int w, int h) {
  // Colour and alpha vary independently, so premultiplied output would be noticed. Pixel (18, 6)
  // is (18, 6, 20) with alpha 60; premultiplied, its red would drop to about 4. Coordinates wrap
  // at 256 in the larger images.
  std::vector<Rgba> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                   static_cast<std::uint8_t>(x ^ y),
                   static_cast<std::uint8_t>((x * 3 + y) & 0xFF)});
  return p;
}

// Wraps a PNG as the only entry and leaves the directory's size fields at their defaults. Whatever
// size and depth are listed correctly must therefore come from the PNG's own header.
Bytes PngIco(const Bytes& png) {
  Entry e;
  e.data = png;
  e.bitCount = 8;  // wrong on purpose: the data says 32
  return icotest::BuildIco({e});
}

TEST(IcoPng, DecodesWithStraightAlpha) {
  const std::vector<Rgba> want = Gradient(19, 7);
  const Bytes file = PngIco(icotest::EncodePng(19, 7, want));
  const auto entries = platform::graphics::ListEntries(file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].width, 19);
  EXPECT_EQ(entries[0].height, 7);
  EXPECT_EQ(entries[0].bitCount, 32);
  const platform::graphics::Image img = platform::graphics::DecodeChosen(file, 24);
  EXPECT_EQ(img.width, 19);
  EXPECT_EQ(img.height, 7);
  EXPECT_EQ(Pixels(img), want);
}

TEST(IcoPng, SizeLimits) {
  struct Case {
    int w, h;
    bool decodes;
  };
  // PNG entries may have sides of up to 1024, four times the bitmap limit, and each side is tested
  // on its own at 1024 and 1025. A width of 300 would be refused in a bitmap entry.
  for (const Case& c : {Case{1024, 1, true}, Case{1, 1024, true}, Case{300, 2, true},
                        Case{1025, 1, false}, Case{1, 1025, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Bytes file = PngIco(icotest::EncodePng(c.w, c.h, Gradient(c.w, c.h)));
    if (c.decodes) {
      EXPECT_EQ(Pixels(DecodeOnly(file)), Gradient(c.w, c.h));
    } else {
      EXPECT_EQ(ErrorOf([&] { DecodeOnly(file); }), Damaged("impossible image size"));
    }
  }
}

TEST(IcoPng, BrokenPngIsDamage) {
  const Bytes png = icotest::EncodePng(16, 16, Gradient(16, 16));
  // PNG offsets below count from here: 8 bytes of signature, 4 of chunk length and 4 of chunk type
  // put the width at 16 and the height at 20.
  const std::size_t at = icotest::FirstImageAt(1);
  Bytes zeroWidth = PngIco(png);
  icotest::Put32(zeroWidth, at + 16, 0);  // IHDR width; CRC left stale on purpose
  Bytes hugeHeight = PngIco(png);
  // PNG numbers are big-endian, so this is the top byte and the height grows from 16 to
  // 0x7F000010. The checksum is stale here as well, yet the size message is expected, so the size
  // must be judged before the PNG decoder sees the data.
  hugeHeight[at + 20] = 0x7F;
  Bytes halfPng = png;
  // The PNG is cut before it is wrapped, so the directory gives the shortened length. Cutting the
  // finished file would test for an image that extends past the end of the file instead.
  halfPng.resize(png.size() / 2);
  Bytes truncated = PngIco(halfPng);
  Bytes badData = PngIco(png);
  const std::size_t idat =
      std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) - png.begin();
  ASSERT_LT(idat + 24, png.size());
  // The compressed data starts 4 bytes after the start of the chunk type, and its first two bytes
  // are the zlib header. Starting at 6 leaves that header intact and damages the stream behind it.
  for (std::size_t i = idat + 6; i < idat + 24; ++i) badData[at + i] ^= 0x5A;
  Bytes noIhdr = PngIco(png);
  // Changes the type of the first chunk, so the file still has a PNG signature but no longer opens
  // with IHDR.
  noIhdr[at + 12] = 'X';
  // The signature alone marks the entry as a PNG, but there are no bytes to read a size from,
  // hence the message about truncation.
  Bytes signatureOnly = PngIco(Bytes(png.begin(), png.begin() + 8));

  const std::vector<std::tuple<const char*, Bytes, std::string>> cases = {
      {"zero width", zeroWidth, Damaged("impossible image size")},
      {"huge height", hugeHeight, Damaged("impossible image size")},
      {"truncated", truncated, Damaged("bad PNG image")},
      {"corrupt data", badData, Damaged("bad PNG image")},
      {"no IHDR first", noIhdr, Damaged("bad PNG image")},
      {"signature only", signatureOnly, Damaged("image data is truncated")},
  };
  for (const auto& [name, input, message] : cases) {
    SCOPED_TRACE(name);
    const Bytes& file = input;
    // Listing does not report the damage; the error has to wait until the entry is decoded.
    EXPECT_NO_THROW(platform::graphics::ListEntries(file));
    EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(file, 24); }), message);
  }
}

// ---------------------------------------------------------------------------
// Damage in bitmap entries: each class gives its own message, from
// DecodeChosen as well, while ListEntries still lists the entry.

TEST(IcoDamage, EachClassGivesItsMessage) {
  // At 24 bpp a row of 8 pixels is exactly 24 bytes. The entry is 40 bytes of header, 96 of colour
  // and 16 of mask, 152 in all, which the sizes in the table below build on.
  const Dib base = SampleImage(24, 8, 4).first;
  const Bytes good = icotest::BuildIco(base);
  const std::size_t img = icotest::FirstImageAt(1);
  using Mutation = std::function<void(Bytes&)>;
  // The field helpers count from the start of the image, while dir32 takes an offset in the whole
  // file. The returned lambdas copy what they use, because they run long after the helper's
  // parameters are gone.
  auto field32 = [&](std::size_t at, std::uint32_t v) -> Mutation {
    return [=](Bytes& b) { icotest::Put32(b, img + at, v); };
  };
  auto field16 = [&](std::size_t at, std::uint16_t v) -> Mutation {
    return [=](Bytes& b) { icotest::Put16(b, img + at, v); };
  };
  auto dir32 = [](std::size_t at, std::uint32_t v) -> Mutation {
    return [=](Bytes& b) { icotest::Put32(b, at, v); };
  };
  const std::uint32_t size = static_cast<std::uint32_t>(good.size() - img);
  const std::string pastEnd = Damaged("image extends past the end of the file");
  const std::string badSize = Damaged("impossible image size");
  const std::string truncated = Damaged("image data is truncated");
  const std::string depth = Damaged("unsupported colour depth");
  const std::string compression = Damaged("unsupported compression");
  const std::string header = Damaged("unknown bitmap header");

  // Many values sit right at a limit. The stored height covers colour and mask rows, so 514 means
  // 257 rows and 1 means none. 39 is one byte less than the smallest header accepted, and 40 + 24
  // * 3 keeps three of the four colour rows. 0x40000000 colours of 4 bytes wrap to 0 in 32 bits,
  // so a size computed that way would seem to fit.
  const std::vector<std::tuple<const char*, Mutation, std::string>> cases = {
      {"offset past the end",
       dir32(icotest::EntryOffsetAt(0), static_cast<std::uint32_t>(good.size() + 1)), pastEnd},
      {"size one byte too many", dir32(icotest::EntrySizeAt(0), size + 1), pastEnd},
      {"offset plus size wraps 32 bits",
       [&](Bytes& b) {
         // The sum is 0x100000010, which in 32 bits becomes 0x10 and would seem to lie inside the
         // file. The bounds check must not add the two in 32 bits.
         icotest::Put32(b, icotest::EntryOffsetAt(0), 0xFFFFFFF0u);
         icotest::Put32(b, icotest::EntrySizeAt(0), 0x20);
       },
       pastEnd},
      {"width 0", field32(icotest::dib::kWidth, 0), badSize},
      {"negative width", field32(icotest::dib::kWidth, static_cast<std::uint32_t>(-8)), badSize},
      {"width 257", field32(icotest::dib::kWidth, 257), badSize},
      {"width huge", field32(icotest::dib::kWidth, 0x7FFFFFFF), badSize},
      {"height 0", field32(icotest::dib::kHeight, 0), badSize},
      {"height 1 (half a row)", field32(icotest::dib::kHeight, 1), badSize},
      {"height 2 x 257", field32(icotest::dib::kHeight, 514), badSize},
      {"height most negative", field32(icotest::dib::kHeight, 0x80000000u), badSize},
      {"header size 12", field32(icotest::dib::kHeaderSize, 12), header},
      {"header size 0", field32(icotest::dib::kHeaderSize, 0), header},
      {"header size 64", field32(icotest::dib::kHeaderSize, 64), header},
      {"header longer than the entry", dir32(icotest::EntrySizeAt(0), 39), truncated},
      {"entry of 3 bytes", dir32(icotest::EntrySizeAt(0), 3), truncated},
      {"empty entry", dir32(icotest::EntrySizeAt(0), 0), truncated},
      {"bpp 0", field16(icotest::dib::kBitCount, 0), depth},
      {"bpp 2", field16(icotest::dib::kBitCount, 2), depth},
      {"bpp 64", field16(icotest::dib::kBitCount, 64), depth},
      {"RLE8", field32(icotest::dib::kCompression, 1), compression},
      {"RLE4", field32(icotest::dib::kCompression, 2), compression},
      {"JPEG", field32(icotest::dib::kCompression, 4), compression},
      {"bitfields on 24 bpp", field32(icotest::dib::kCompression, 3), compression},
      {"colour rows cut short", dir32(icotest::EntrySizeAt(0), 40 + 24 * 3), truncated},
      {"huge optional colour table", field32(icotest::dib::kColorsUsed, 0x40000000), truncated},
  };
  // Shows that the unchanged file decodes, so each error below is due to its mutation alone.
  EXPECT_NO_THROW(DecodeOnly(good));
  for (const auto& [name, mutate, message] : cases) {
    SCOPED_TRACE(name);
    // Every case starts from a fresh copy, so no damage carries over into the next.
    Bytes file = good;
    mutate(file);
    EXPECT_EQ(ErrorOf([&] { DecodeOnly(file); }), message);
    EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(file, 24); }), message);
    EXPECT_NO_THROW(platform::graphics::ListEntries(file));
  }
}

TEST(IcoDamage, BitfieldsMasksCutOff) {
  Dib d = SampleImage(32, 2, 2).first;
  d.bitfields = true;
  Entry e = icotest::EntryFor(d);
  // Keeps the header and two of the three 4-byte masks, so reading the third would run past the
  // entry. The directory is built from the shortened data and agrees with it.
  e.data.resize(40 + 8);
  EXPECT_EQ(ErrorOf([&] { DecodeOnly(icotest::BuildIco({e})); }),
            Damaged("image data is truncated"));
}

TEST(IcoDamage, UnreadableEntryIsListedFromTheDirectory) {
  for (std::uint16_t type : {1, 2}) {
    SCOPED_TRACE(type);
    Entry e = icotest::EntryFor(SampleImage(8, 16, 16).first);
    // The real image is 16x16 at 8 bpp. All three directory values differ from it, so the listing
    // shows where its numbers came from.
    e.width = 0;  // 256
    e.height = 48;
    e.bitCount = 4;
    Bytes file = icotest::BuildIco({e}, type);
    // 65536 lies well beyond the end of this small file, so no image header can be read and only
    // the directory is left as a source.
    icotest::Put32(file, icotest::EntryOffsetAt(0), 0x10000);
    const auto entries = platform::graphics::ListEntries(file);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].width, 256);
    EXPECT_EQ(entries[0].height, 48);
    // For a cursor that field is part of the hotspot, so the depth is unknown and listed as 0.
    EXPECT_EQ(entries[0].bitCount, type == 1 ? 4 : 0);
    EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(file, 24); }),
              Damaged("image extends past the end of the file"));
  }
}

// ---------------------------------------------------------------------------
// Choosing the entry

TEST(IcoChoice, Rule) {
  struct Case {
    const char* name;
    std::vector<platform::graphics::EntryInfo> entries;
    int screenDepth;
    std::size_t want;
  };
  // Distances decide in order: width from 128, height from 128, depth from the screen's, then
  // position in the list. In the first case the widths are 112, 80, 128 and 96 away, so index 1
  // wins. Widths 64 and 192 are both 64 away, so heights 200 and 100, at 72 and 28, settle it for
  // the second. On a 16-bit screen, depths 24 and 8 are equally far and the earlier entry stays.
  const Case cases[] = {
      {"width nearest 128", {{16, 16, 32}, {48, 48, 32}, {256, 256, 32}, {32, 32, 32}}, 32, 1},
      {"exact 128 beats everything", {{64, 64, 32}, {128, 128, 1}, {256, 256, 32}}, 32, 1},
      {"smaller beats larger at a greater distance", {{256, 256, 32}, {64, 64, 32}}, 32, 1},
      {"width tie goes to height nearest 128", {{64, 200, 32}, {192, 100, 32}}, 32, 1},
      {"width outranks height", {{100, 128, 32}, {101, 16, 32}}, 32, 1},
      {"width and height tie go to depth nearest screen",
       {{32, 32, 8}, {32, 32, 32}, {32, 32, 4}},
       24,
       1},
      {"depth nearest an 8-bit screen", {{32, 32, 32}, {32, 32, 8}, {32, 32, 4}}, 8, 1},
      {"depth nearest a 1-bit screen", {{32, 32, 8}, {32, 32, 32}, {32, 32, 4}}, 1, 2},
      {"size outranks depth", {{128, 128, 1}, {127, 127, 32}}, 32, 0},
      {"full tie goes to the earlier", {{48, 48, 32}, {48, 48, 32}}, 32, 0},
      {"depth equidistant goes to the earlier", {{48, 48, 24}, {48, 48, 8}}, 16, 0},
      {"later wins when strictly better", {{48, 48, 8}, {48, 48, 24}, {48, 48, 24}}, 24, 1},
      {"single entry", {{1, 1, 1}}, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::graphics::ChooseEntry(c.entries, c.screenDepth), c.want);
  }
  // There is no index to return for an empty list, and that is the caller's mistake, not a damaged
  // icon.
  EXPECT_THROW(platform::graphics::ChooseEntry({}, 24), std::invalid_argument);
}

// Two 32x32 entries whose directory swaps their depths: the choice must
// follow the depths in the image data. Each entry is one flat colour so the
// decoded pixel shows which was chosen.
TEST(IcoChoice, DepthComesFromTheImageDataNotTheDirectory) {
  Dib deep;
  deep.width = deep.height = 32;
  deep.bpp = 32;
  deep.pixels.assign(32 * 32, {200, 0, 0, 255});
  Dib indexed;
  indexed.width = indexed.height = 32;
  indexed.bpp = 8;
  indexed.palette.assign(256, {0, 0, 200, 0});
  indexed.indices.assign(32 * 32, 0);
  Entry deepEntry = icotest::EntryFor(deep);
  Entry indexedEntry = icotest::EntryFor(indexed);
  // The directory now claims 8 bpp for the red 32-bit image and 32 bpp for the blue 8-bit one.
  std::swap(deepEntry.bitCount, indexedEntry.bitCount);
  deepEntry.width = indexedEntry.width = 16;  // also wrong, and equal
  const Bytes file = icotest::BuildIco({deepEntry, indexedEntry});

  const auto entries = platform::graphics::ListEntries(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].bitCount, 32);
  EXPECT_EQ(entries[0].width, 32);
  EXPECT_EQ(entries[1].bitCount, 8);

  // On an 8-bit screen the blue entry matches exactly. On a 24-bit screen the red one is 8 away
  // and the blue one 16. Using the directory's depths would swap both results.
  EXPECT_EQ(Pixels(platform::graphics::DecodeChosen(file, 8))[0], (Rgba{0, 0, 200, 255}));
  EXPECT_EQ(Pixels(platform::graphics::DecodeChosen(file, 24))[0], (Rgba{200, 0, 0, 255}));
}

TEST(IcoChoice, BitmapHeightIsHalfTheHeaderHeight) {
  // The header height counts the mask rows too. Read whole, 64x100 would
  // look nearer 128 than 64x128 does.
  Dib shorter = SampleImage(8, 64, 100).first;
  Dib exact = SampleImage(8, 64, 128).first;
  // Width and depth are equal, so only the height can decide. The header heights are 200 and 256,
  // which are 72 and 128 away from 128, so reading them whole would pick the wrong entry.
  const Bytes file = icotest::BuildIco({icotest::EntryFor(shorter), icotest::EntryFor(exact)});
  const auto entries = platform::graphics::ListEntries(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].height, 100);
  EXPECT_EQ(entries[1].height, 128);
  EXPECT_EQ(platform::graphics::DecodeChosen(file, 24).height, 128);
}

TEST(IcoChoice, OnlyTheChosenEntryIsDecoded) {
  const Entry good = icotest::EntryFor(SampleImage(8, 64, 64).first);
  Entry broken = icotest::EntryFor(SampleImage(8, 16, 16).first);
  icotest::Put16(broken.data, icotest::dib::kBitCount, 2);  // damaged, and never chosen

  // The broken entry is 112 away from 128 and the good one 64, so the good one is chosen although
  // it comes second. Decoding entry 0 by index then shows that the damage is real.
  const Bytes goodChosen = icotest::BuildIco({broken, good});
  EXPECT_EQ(platform::graphics::DecodeChosen(goodChosen, 24).width, 64);
  EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeEntry(goodChosen, 0); }),
            Damaged("unsupported colour depth"));

  // A damaged chosen entry is an error, not a cue to fall back to another.
  Entry brokenBig = icotest::EntryFor(SampleImage(8, 128, 128).first);
  // The header lies in the half that is kept, so the entry still lists as 128 wide and wins over
  // the good one. Its missing rows come to light only when it is decoded.
  brokenBig.data.resize(brokenBig.data.size() / 2);
  const Bytes brokenChosen = icotest::BuildIco({good, brokenBig});
  EXPECT_EQ(ErrorOf([&] { platform::graphics::DecodeChosen(brokenChosen, 24); }),
            Damaged("image data is truncated"));
}

TEST(IcoChoice, MixedBitmapAndPngEntries) {
  const std::vector<Rgba> png = Gradient(128, 128);
  Entry pngEntry;
  pngEntry.data = icotest::EncodePng(128, 128, png);
  // The PNG sits between two bitmaps and its directory size is left at the defaults, so it can win
  // only through the width of 128 in its own header. The checks by index below confirm that its
  // neighbours stay readable.
  const Bytes file = icotest::BuildIco({icotest::EntryFor(SampleImage(32, 48, 48).first), pngEntry,
                                        icotest::EntryFor(SampleImage(4, 16, 16).first)});
  const platform::graphics::Image img = platform::graphics::DecodeChosen(file, 24);
  EXPECT_EQ(img.width, 128);
  EXPECT_EQ(Pixels(img), png);
  EXPECT_EQ(DecodeOnly(file).width, 48);
  EXPECT_EQ(platform::graphics::DecodeEntry(file, 2).width, 16);
}

}  // namespace
