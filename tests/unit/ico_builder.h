// Builds icon files in memory for the decoder tests. A Dib describes an image
// logically (palette and indices, or colours, plus a mask, rows top first);
// EncodeDib lays it out the way icon files store it, and BuildIco wraps one or
// more encoded images in a header and directory. Tests damage the result by
// poking bytes at the offsets the helpers below name.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace icotest {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xFF;
  bool operator==(const Rgba&) const = default;
};

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = v & 0xFF;
  b.at(at + 1) = v >> 8;
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = (v >> (8 * i)) & 0xFF;
}

inline void Append16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

inline void Append32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Offsets of bitmap header fields, relative to the start of the image data.
namespace dib {
constexpr std::size_t kHeaderSize = 0, kWidth = 4, kHeight = 8, kBitCount = 14, kCompression = 16,
                      kColorsUsed = 32, kMasks = 40;
}

// Offsets within an icon file.
inline std::size_t DirEntryAt(std::size_t index) { return 6 + 16 * index; }
inline std::size_t EntrySizeAt(std::size_t index) { return DirEntryAt(index) + 8; }
inline std::size_t EntryOffsetAt(std::size_t index) { return DirEntryAt(index) + 12; }
inline std::size_t FirstImageAt(std::size_t count) { return 6 + 16 * count; }

struct Dib {
  int width = 1;
  int height = 1;
  int bpp = 32;
  std::uint32_t headerSize = 40;
  bool topDown = false;
  bool bitfields = false;  // BI_BITFIELDS with the standard masks
  // Written as the used-colour count; by default the palette's size, or 0
  // when the palette is full.
  std::optional<std::uint32_t> colorsUsed;
  std::vector<Rgba> palette;          // alpha unused
  std::vector<std::uint8_t> indices;  // bpp <= 8: width * height
  std::vector<Rgba> pixels;           // bpp >= 16: width * height (alpha kept at 32)
  std::vector<std::uint8_t> mask;     // width * height, 1 = transparent; empty = opaque
  bool writeMask = true;
};

inline Bytes EncodeDib(const Dib& d) {
  const std::size_t n = static_cast<std::size_t>(d.width) * d.height;
  if ((d.bpp <= 8 ? d.indices.size() : d.pixels.size()) != n ||
      (!d.mask.empty() && d.mask.size() != n)) {
    throw std::logic_error("Dib pixel count does not match its size");
  }
  Bytes b;
  Append32(b, d.headerSize);
  Append32(b, static_cast<std::uint32_t>(d.width));
  Append32(b, static_cast<std::uint32_t>(d.topDown ? -2 * d.height : 2 * d.height));
  Append16(b, 1);
  Append16(b, static_cast<std::uint16_t>(d.bpp));
  Append32(b, d.bitfields ? 3 : 0);
  Append32(b, 0);  // image size, unused by icon readers
  Append32(b, 0);
  Append32(b, 0);
  const bool full = d.bpp <= 8 && d.palette.size() == (1u << d.bpp);
  Append32(b, d.colorsUsed.value_or(full ? 0 : static_cast<std::uint32_t>(d.palette.size())));
  Append32(b, 0);
  const bool wide = d.bpp == 32;
  const std::uint32_t masks[4] = {wide ? 0x00FF0000u : 0x7C00u, wide ? 0x0000FF00u : 0x03E0u,
                                  wide ? 0x000000FFu : 0x001Fu, wide ? 0xFF000000u : 0u};
  if (d.headerSize > 40) {
    for (std::uint32_t m : masks) Append32(b, m);
    b.resize(d.headerSize, 0);
  } else if (d.bitfields) {
    for (int i = 0; i < 3; ++i) Append32(b, masks[i]);
  }
  for (const Rgba& c : d.palette) {
    b.insert(b.end(), {c.b, c.g, c.r, 0});
  }

  const std::size_t stride = (static_cast<std::size_t>(d.width) * d.bpp + 31) / 32 * 4;
  const std::size_t maskStride = (static_cast<std::size_t>(d.width) + 31) / 32 * 4;
  auto rowOf = [&](int storedRow) { return d.topDown ? storedRow : d.height - 1 - storedRow; };
  for (int s = 0; s < d.height; ++s) {
    const int y = rowOf(s);
    Bytes row(stride, 0);
    for (int x = 0; x < d.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * d.width + x;
      if (d.bpp <= 8) {
        const int perByte = 8 / d.bpp;
        const int shift = (perByte - 1 - x % perByte) * d.bpp;
        row[x / perByte] |= static_cast<std::uint8_t>(d.indices[i] << shift);
      } else if (d.bpp == 16) {
        const Rgba& c = d.pixels[i];
        const std::uint16_t v =
            static_cast<std::uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        row[x * 2] = v & 0xFF;
        row[x * 2 + 1] = v >> 8;
      } else {
        const Rgba& c = d.pixels[i];
        const std::size_t at = static_cast<std::size_t>(x) * (d.bpp / 8);
        row[at] = c.b;
        row[at + 1] = c.g;
        row[at + 2] = c.r;
        if (d.bpp == 32) row[at + 3] = c.a;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  if (d.writeMask) {
    for (int s = 0; s < d.height; ++s) {
      const int y = rowOf(s);
      Bytes row(maskStride, 0);
      for (int x = 0; x < d.width && !d.mask.empty(); ++x) {
        if (d.mask[static_cast<std::size_t>(y) * d.width + x]) row[x / 8] |= 0x80 >> (x % 8);
      }
      b.insert(b.end(), row.begin(), row.end());
    }
  }
  return b;
}

inline Bytes EncodePng(int width, int height, const std::vector<Rgba>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

// One image plus what the directory says about it; the directory's fields
// are deliberately independent of the data so tests can make them lie.
struct Entry {
  Bytes data;
  std::uint8_t width = 0;  // 0 means 256
  std::uint8_t height = 0;
  std::uint8_t colours = 0;
  std::uint16_t planes = 1;    // hotspot x in a cursor
  std::uint16_t bitCount = 0;  // hotspot y in a cursor
};

// An entry whose directory fields tell the truth about the Dib.
inline Entry EntryFor(const Dib& d) {
  Entry e;
  e.data = EncodeDib(d);
  e.width = static_cast<std::uint8_t>(d.width);
  e.height = static_cast<std::uint8_t>(d.height);
  e.colours = d.bpp < 8 ? static_cast<std::uint8_t>(1u << d.bpp) : 0;
  e.bitCount = static_cast<std::uint16_t>(d.bpp);
  return e;
}

inline Bytes BuildIco(const std::vector<Entry>& entries, std::uint16_t type = 1) {
  Bytes b;
  Append16(b, 0);
  Append16(b, type);
  Append16(b, static_cast<std::uint16_t>(entries.size()));
  std::size_t offset = FirstImageAt(entries.size());
  for (const Entry& e : entries) {
    b.insert(b.end(), {e.width, e.height, e.colours, 0});
    Append16(b, e.planes);
    Append16(b, e.bitCount);
    Append32(b, static_cast<std::uint32_t>(e.data.size()));
    Append32(b, static_cast<std::uint32_t>(offset));
    offset += e.data.size();
  }
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

inline Bytes BuildIco(const Dib& d) { return BuildIco(std::vector<Entry>{EntryFor(d)}); }

// An icon file of one square image in one colour.
inline Bytes SquareIco(int size, Rgba colour) {
  Dib dib;
  dib.width = size;
  dib.height = size;
  dib.pixels.assign(static_cast<std::size_t>(size) * size, colour);
  return BuildIco(dib);
}

}  // namespace icotest
