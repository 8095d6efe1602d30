// Every size field in an icon file is untrusted: each one is checked against
// the bytes actually present before it is used, sums are done in 64 bits, and
// nothing is allocated until the dimensions are known to lie within the caps
// (256 for bitmap entries, 1024 for PNG entries).
#include "platform/graphics/ico_decoder.h"

#include <png.h>

#include <array>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

namespace platform::graphics {
namespace {

constexpr std::size_t kFileHeaderSize = 6;
constexpr std::size_t kDirEntrySize = 16;
constexpr std::int64_t kMaxBitmapSide = 256;
constexpr std::uint32_t kMaxPngSide = 1024;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

const char kNotAnIcon[] = "Stream is not an Icon type";
const char kNoImages[] = "The icon file holds no images";

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t LeS32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

[[noreturn]] void Damaged(const char* why) {
  throw IconError(std::string("The icon data is damaged: ") + why);
}

struct DirEntry {
  int width;
  int height;
  int bitCount;
  std::uint32_t size;
  std::uint32_t offset;
};

// Validates the file header and that the whole directory is present; returns
// the image count and whether the file is a cursor.
std::pair<std::size_t, bool> ReadFileHeader(std::span<const std::uint8_t> file) {
  if (file.size() < kFileHeaderSize) throw IconError(kNotAnIcon);
  const std::uint16_t reserved = Le16(file.data());
  const std::uint16_t type = Le16(file.data() + 2);
  if (reserved != 0 || (type != 1 && type != 2)) throw IconError(kNotAnIcon);
  const std::size_t count = Le16(file.data() + 4);
  if (count == 0) throw IconError(kNoImages);
  if (file.size() - kFileHeaderSize < count * kDirEntrySize) throw IconError(kNotAnIcon);
  return {count, type == 2};
}

DirEntry ReadDirEntry(std::span<const std::uint8_t> file, std::size_t index, bool cursor) {
  const std::uint8_t* p = file.data() + kFileHeaderSize + index * kDirEntrySize;
  DirEntry e;
  e.width = p[0] == 0 ? 256 : p[0];
  e.height = p[1] == 0 ? 256 : p[1];
  // In a cursor these two words are the hotspot, so the directory says
  // nothing about its depth.
  e.bitCount = cursor ? 0 : Le16(p + 6);
  e.size = Le32(p + 8);
  e.offset = Le32(p + 12);
  return e;
}

std::span<const std::uint8_t> EntryData(std::span<const std::uint8_t> file, const DirEntry& e) {
  if (std::uint64_t{e.offset} + e.size > file.size()) {
    Damaged("image extends past the end of the file");
  }
  return file.subspan(e.offset, e.size);
}

bool IsPng(std::span<const std::uint8_t> data) {
  return data.size() >= kPngSignature.size() &&
         std::memcmp(data.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

// ---------------------------------------------------------------------------
// PNG entries

struct PngSize {
  std::uint32_t width;
  std::uint32_t height;
};

bool PngSideOk(std::uint32_t side) { return side >= 1 && side <= kMaxPngSide; }

// Reads the size from IHDR, which a valid PNG must have first, so that a
// huge image is refused before libpng allocates anything for it.
PngSize ReadPngHeader(std::span<const std::uint8_t> data) {
  if (data.size() < 24) Damaged("image data is truncated");
  if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) Damaged("bad PNG image");
  PngSize s{Be32(data.data() + 16), Be32(data.data() + 20)};
  if (!PngSideOk(s.width) || !PngSideOk(s.height)) Damaged("impossible image size");
  return s;
}

// png_image_free is a no-op once libpng has released the image itself, so
// it is safe on every path.
class PngReader {
 public:
  PngReader() {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_image* get() { return &image_; }

 private:
  png_image image_;
};

Image DecodePng(std::span<const std::uint8_t> data) {
  ReadPngHeader(data);
  PngReader reader;
  png_image* png = reader.get();
  if (!png_image_begin_read_from_memory(png, data.data(), data.size())) Damaged("bad PNG image");
  if (!PngSideOk(png->width) || !PngSideOk(png->height)) Damaged("impossible image size");
  png->format = PNG_FORMAT_RGBA;
  Image img;
  img.width = static_cast<int>(png->width);
  img.height = static_cast<int>(png->height);
  img.rgba.resize(PNG_IMAGE_SIZE(*png));
  if (!png_image_finish_read(png, nullptr, img.rgba.data(), 0, nullptr)) Damaged("bad PNG image");
  return img;
}

// ---------------------------------------------------------------------------
// Bitmap entries

struct BitmapLayout {
  int width;
  int height;  // of the image, i.e. half the header's colour+mask height
  bool topDown;
  int bitCount;
  std::size_t paletteSize;   // entries stored in the file
  std::size_t paletteStart;  // byte offsets within the entry's data
  std::size_t pixelStart;
  std::size_t colourStride;
  std::size_t maskStride;
};

BitmapLayout ReadBitmapHeader(std::span<const std::uint8_t> data) {
  if (data.size() < 4) Damaged("image data is truncated");
  const std::uint32_t headerSize = Le32(data.data());
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) {
    Damaged("unknown bitmap header");
  }
  if (data.size() < headerSize) Damaged("image data is truncated");
  const std::uint8_t* h = data.data();

  BitmapLayout l;
  const std::int64_t width = LeS32(h + 4);
  const std::int64_t fullHeight = LeS32(h + 8);
  const std::int64_t height = (fullHeight < 0 ? -fullHeight : fullHeight) / 2;
  if (width < 1 || width > kMaxBitmapSide || height < 1 || height > kMaxBitmapSide) {
    Damaged("impossible image size");
  }
  l.width = static_cast<int>(width);
  l.height = static_cast<int>(height);
  l.topDown = fullHeight < 0;

  l.bitCount = Le16(h + 14);
  switch (l.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      Damaged("unsupported colour depth");
  }

  std::size_t masksEnd = headerSize;
  const std::uint32_t compression = Le32(h + 16);
  if (compression == kBiBitfields && (l.bitCount == 16 || l.bitCount == 32)) {
    // A 40-byte header keeps its three masks just after it; the larger
    // headers carry them inside.
    if (headerSize == 40) {
      masksEnd += 12;
      if (data.size() < masksEnd) Damaged("image data is truncated");
    }
    const std::uint32_t r = Le32(h + 40), g = Le32(h + 44), b = Le32(h + 48);
    const bool standard = l.bitCount == 16
                              ? (r == 0x7C00 && g == 0x03E0 && b == 0x001F)
                              : (r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF);
    if (!standard) Damaged("unsupported compression");
  } else if (compression != kBiRgb) {
    Damaged("unsupported compression");
  }

  // For deep images a non-zero count is an optional table that the pixels
  // follow; the decoder has no use for it but must skip it.
  const std::uint32_t used = Le32(h + 32);
  if (l.bitCount <= 8) {
    const std::uint32_t full = 1u << l.bitCount;
    if (used > full) Damaged("bad palette size");
    l.paletteSize = used == 0 ? full : used;
  } else {
    l.paletteSize = used;
  }
  const std::uint64_t pixelStart = masksEnd + std::uint64_t{l.paletteSize} * 4;
  if (pixelStart > data.size()) Damaged("image data is truncated");
  l.paletteStart = masksEnd;
  l.pixelStart = static_cast<std::size_t>(pixelStart);
  l.colourStride = (static_cast<std::size_t>(l.width) * l.bitCount + 31) / 32 * 4;
  l.maskStride = (static_cast<std::size_t>(l.width) + 31) / 32 * 4;
  return l;
}

// Pixels travel as 32-bit words holding R, G, B, A in memory order, so
// each one is a single store and the mask is one AND/OR.
constexpr std::uint32_t PackRgba(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                 std::uint32_t a) {
  if constexpr (std::endian::native == std::endian::little) {
    return r | (g << 8) | (b << 16) | (a << 24);
  } else {
    return (r << 24) | (g << 16) | (b << 8) | a;
  }
}

constexpr std::uint32_t kAlphaBits = PackRgba(0, 0, 0, 0xFF);

std::uint32_t LoadWord(const std::uint8_t* src) {
  std::uint32_t v;
  std::memcpy(&v, src, 4);
  return v;
}

// BGRA to RGBA: swaps bytes 0 and 2 of a word in memory order.
std::uint32_t SwapRedBlue(std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  } else {
    return (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
  }
}

// Five bits to eight by repeating the top bits, so 31 becomes 255.
constexpr std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }

constexpr std::uint32_t Rgb555(std::uint32_t v) {
  return PackRgba(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31), 0);
}

// Bit replication is only shifts, and shifts distribute over OR, so a 5-5-5
// word's two bytes can be expanded by separate table lookups and ORed.
struct Rgb555Tables {
  std::array<std::uint32_t, 256> low{};
  std::array<std::uint32_t, 256> high{};
};

constexpr Rgb555Tables MakeRgb555Tables() {
  Rgb555Tables t;
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    t.low[byte] = Rgb555(byte);
    t.high[byte] = Rgb555(byte << 8) | kAlphaBits;
  }
  return t;
}

constexpr Rgb555Tables kRgb555 = MakeRgb555Tables();

// Palette expanded to all 256 entries as ready pixels: indices past the
// stored colours land on opaque black instead of reading outside.
using Palette = std::array<std::uint32_t, 256>;

void LoadPalette(const std::uint8_t* src, std::size_t count, Palette& out) {
  out.fill(PackRgba(0, 0, 0, 0xFF));
  for (std::size_t i = 0; i < count; ++i, src += 4) out[i] = PackRgba(src[2], src[1], src[0], 0xFF);
}

// Writes one output row from pixel(x); with a mask row, the mask replaces
// the alpha (bit set = transparent). Pixels go in groups of eight, one mask
// byte each, so the bit positions within a group are constants.
template <class PixelAt>
void WriteRow(std::uint8_t* dst, int width, const std::uint8_t* mask, PixelAt pixel) {
  auto put = [](std::uint8_t* at, std::uint32_t px) { std::memcpy(at, &px, 4); };
  auto masked = [](std::uint32_t px, unsigned bit) {
    return (px & ~kAlphaBits) | ((bit - 1u) & kAlphaBits);
  };
  int x = 0;
  if (mask != nullptr) {
    for (; x + 8 <= width; x += 8) {
      const unsigned bits = mask[x >> 3];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        put(dst + 4 * (x + k), masked(pixel(x + k), (bits >> (7 - k)) & 1u));
      }
    }
    for (; x < width; ++x) put(dst + 4 * x, masked(pixel(x), (mask[x >> 3] >> (7 - (x & 7))) & 1u));
  } else {
    for (; x + 8 <= width; x += 8) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) put(dst + 4 * (x + k), pixel(x + k));
    }
    for (; x < width; ++x) put(dst + 4 * x, pixel(x));
  }
}

// The lambdas capture src by value: captured by reference it would have to
// be reloaded after every byte store, which may alias it.
void DecodeRow(int bitCount, const std::uint8_t* src, std::uint8_t* dst, int width,
               const std::uint8_t* mask, const Palette& pal) {
  switch (bitCount) {
    case 1:
      WriteRow(dst, width, mask,
               [src, &pal](int x) { return pal[(src[x >> 3] >> (7 - (x & 7))) & 1u]; });
      break;
    case 4:
      WriteRow(dst, width, mask,
               [src, &pal](int x) { return pal[(src[x >> 1] >> ((~x & 1) * 4)) & 15u]; });
      break;
    case 8:
      WriteRow(dst, width, mask, [src, &pal](int x) { return pal[src[x]]; });
      break;
    case 16:
      WriteRow(dst, width, mask,
               [src](int x) { return kRgb555.low[src[2 * x]] | kRgb555.high[src[2 * x + 1]]; });
      break;
    case 24:
      WriteRow(dst, width, mask, [src](int x) {
        const std::uint8_t* p = src + 3 * x;
        return PackRgba(p[2], p[1], p[0], 0xFF);
      });
      break;
    default:
      WriteRow(dst, width, mask, [src](int x) { return SwapRedBlue(LoadWord(src + 4 * x)); });
      break;
  }
}

bool AnyAlpha(const std::uint8_t* colour, std::size_t stride, int width, int height) {
  for (int y = 0; y < height; ++y, colour += stride) {
    for (int x = 0; x < width; ++x) {
      if (colour[4 * x + 3] != 0) return true;
    }
  }
  return false;
}

Image DecodeBitmap(std::span<const std::uint8_t> data) {
  const BitmapLayout l = ReadBitmapHeader(data);
  const std::size_t colourBytes = l.colourStride * l.height;
  const std::size_t maskBytes = l.maskStride * l.height;
  const std::size_t available = data.size() - l.pixelStart;
  if (available < colourBytes) Damaged("image data is truncated");
  const std::uint8_t* colour = data.data() + l.pixelStart;
  const std::uint8_t* mask = colour + colourBytes;

  // A 32-bit image with real alpha needs no mask (some writers leave it
  // out); every other image takes its transparency from the mask and is
  // damaged without one.
  const bool useMask = l.bitCount != 32 || !AnyAlpha(colour, l.colourStride, l.width, l.height);
  if (useMask && available - colourBytes < maskBytes) Damaged("image data is truncated");

  Palette palette;
  if (l.bitCount <= 8) LoadPalette(data.data() + l.paletteStart, l.paletteSize, palette);

  Image img;
  img.width = l.width;
  img.height = l.height;
  const std::size_t dstStride = static_cast<std::size_t>(l.width) * 4;
  img.rgba.resize(dstStride * l.height);
  for (int y = 0; y < l.height; ++y) {
    const std::size_t row = l.topDown ? y : l.height - 1 - y;
    DecodeRow(l.bitCount, colour + row * l.colourStride, img.rgba.data() + y * dstStride, l.width,
              useMask ? mask + row * l.maskStride : nullptr, palette);
  }
  return img;
}

// What ListEntries reports for one entry: the image data's own figures when
// its header can be read and is sound, else the directory's.
EntryInfo Probe(std::span<const std::uint8_t> file, const DirEntry& e) {
  try {
    const std::span<const std::uint8_t> data = EntryData(file, e);
    if (IsPng(data)) {
      const PngSize s = ReadPngHeader(data);
      return {static_cast<int>(s.width), static_cast<int>(s.height), 32};
    }
    const BitmapLayout l = ReadBitmapHeader(data);
    return {l.width, l.height, l.bitCount};
  } catch (const IconError&) {
    return {e.width, e.height, e.bitCount};
  }
}

}  // namespace

std::vector<EntryInfo> ListEntries(std::span<const std::uint8_t> file) {
  const auto [count, cursor] = ReadFileHeader(file);
  std::vector<EntryInfo> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(Probe(file, ReadDirEntry(file, i, cursor)));
  }
  return entries;
}

std::size_t ChooseEntry(const std::vector<EntryInfo>& entries, int screenDepth) {
  if (entries.empty()) throw std::invalid_argument("ChooseEntry needs at least one entry");
  auto distance = [](int a, int b) {
    const std::int64_t d = std::int64_t{a} - b;
    return d < 0 ? -d : d;
  };
  auto key = [&](const EntryInfo& e) {
    return std::tuple(distance(e.width, 128), distance(e.height, 128),
                      distance(e.bitCount, screenDepth));
  };
  std::size_t best = 0;
  auto bestKey = key(entries[0]);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto k = key(entries[i]);
    if (k < bestKey) {
      best = i;
      bestKey = k;
    }
  }
  return best;
}

Image DecodeEntry(std::span<const std::uint8_t> file, std::size_t index) {
  const auto [count, cursor] = ReadFileHeader(file);
  if (index >= count) throw std::out_of_range("icon entry index out of range");
  const std::span<const std::uint8_t> data = EntryData(file, ReadDirEntry(file, index, cursor));
  return IsPng(data) ? DecodePng(data) : DecodeBitmap(data);
}

Image DecodeChosen(std::span<const std::uint8_t> file, int screenDepth) {
  return DecodeEntry(file, ChooseEntry(ListEntries(file), screenDepth));
}

}  // namespace platform::graphics
