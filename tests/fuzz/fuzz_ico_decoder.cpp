// Feeds arbitrary bytes to the decoder the way the application does
// (DecodeChosen) and also decodes every listed entry, so damaged entries that
// are never chosen get exercised too. IconError is the expected answer to bad
// input; anything else escaping, or any sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/graphics/ico_decoder.h"

namespace {

void CheckImage(const platform::graphics::Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
    std::abort();
  }
}

// An entry that decodes must have been listed with its real size.
void CheckListed(const platform::graphics::Image& img,
                 const platform::graphics::EntryInfo& listed) {
  CheckImage(img);
  if (img.width != listed.width || img.height != listed.height) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  try {
    CheckImage(platform::graphics::DecodeChosen(file, 24));
  } catch (const platform::graphics::IconError&) {
  }
  try {
    const auto entries = platform::graphics::ListEntries(file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      try {
        CheckListed(platform::graphics::DecodeEntry(file, i), entries[i]);
      } catch (const platform::graphics::IconError&) {
      }
    }
  } catch (const platform::graphics::IconError&) {
  }
  return 0;
}
