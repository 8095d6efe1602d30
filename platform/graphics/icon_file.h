// Reads an icon file whole, the careful way: the name comes from the user's
// working directory, so it may be a FIFO, a device, a directory or a huge
// file. Only regular files are read, opening never blocks, and the size is
// capped before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::graphics {

// No icon file comes near this; anything larger is refused unread.
inline constexpr std::size_t kMaxIconFileBytes = 64u << 20;

// Throws IconError: `Unable to open file "NAME"` when the file cannot be
// opened or is not a regular file, and a "too large" error past the cap.
std::vector<std::uint8_t> ReadIconFile(const std::string& fileName);

}  // namespace platform::graphics
