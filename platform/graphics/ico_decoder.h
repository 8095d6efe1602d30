// Decodes Windows icon and cursor files (ICO/CUR) into straight-alpha RGBA
// pixels. Pure code: bytes in, pixels or an IconError out. It knows nothing of
// GTK, so it can be unit-tested and fuzzed on its own; PNG entries go through
// libpng's simplified API.
//
// Bitmap entries: 40, 108 or 124-byte headers; 1, 4, 8, 16 (5-5-5), 24 and
// 32 bits per pixel; BI_RGB, or BI_BITFIELDS with the standard masks only.
// The AND mask (bit set = transparent) decides transparency, except for a
// 32-bit image with any non-zero alpha, which uses its alpha. A palette index
// past the stored colours gives black (the mask still applies). A missing or
// short mask is damage, unless the image is 32-bit with real alpha and so has
// no use for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::graphics {

// Every failure carries the message a user reads in the error box. Damaged
// images give "The icon data is damaged: <reason>".
class IconError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Width and height in pixels; rgba holds width * height * 4 bytes, rows top
// to bottom, each pixel R, G, B, A with straight (not premultiplied) alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What one directory entry holds, with the colour depth read from the
// entry's own image data (bitmap header bit count, 32 for PNG), since the
// directory's own fields are often wrong.
struct EntryInfo {
  int width = 0;
  int height = 0;
  int bitCount = 0;
};

// Lists the file's entries. Throws IconError "Stream is not an Icon type"
// for anything that is not an icon or cursor file (empty input included),
// and "The icon file holds no images" for a zero count.
//
// An entry whose data cannot be located or whose header is unsound is not
// an error here: it is listed with the directory's width and height (0 read
// as 256) and bit count (0 for cursors, whose directory holds the hotspot
// there), and DecodeEntry of it throws the damaged error.
std::vector<EntryInfo> ListEntries(std::span<const std::uint8_t> file);

// Index of the entry to use: width nearest 128, ties to the height nearest
// 128, then the depth nearest screenDepth, then the earlier entry. Throws
// std::invalid_argument for an empty list.
std::size_t ChooseEntry(const std::vector<EntryInfo>& entries, int screenDepth);

// Decodes one entry. Throws IconError with a "damaged" message on offsets or
// sizes past the end, impossible dimensions, truncated data, bad palettes,
// unsupported depths or compression, and for a PNG that libpng rejects. An
// index past the directory is a caller's bug: std::out_of_range.
Image DecodeEntry(std::span<const std::uint8_t> file, std::size_t index);

// ListEntries + ChooseEntry + DecodeEntry: only the chosen image is decoded.
Image DecodeChosen(std::span<const std::uint8_t> file, int screenDepth);

}  // namespace platform::graphics
