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

void CheckImage(const ico::Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
    std::abort();
  }
}

// An entry that decodes must have been listed with its real size.
void CheckListed(const ico::Image& img, const ico::EntryInfo& listed) {
  CheckImage(img);
  if (img.width != listed.width || img.height != listed.height) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  try {
    CheckImage(ico::DecodeChosen(file, 24));
  } catch (const ico::IconError&) {
  }
  try {
    const auto entries = ico::ListEntries(file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      try {
        CheckListed(ico::DecodeEntry(file, i), entries[i]);
      } catch (const ico::IconError&) {
      }
    }
  } catch (const ico::IconError&) {
  }
  return 0;
}
