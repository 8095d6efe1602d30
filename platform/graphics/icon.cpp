/*
 * Decodes icon data in full before swapping it into the object, so a throw while reading or
 * decoding leaves the old image and pixbuf in place.
 */
#include "platform/graphics/icon.h"

#include <gdk/gdk.h>

#include "platform/graphics/icon_file.h"

namespace platform::graphics {

int ScreenDepth() {
  GdkVisual* visual = gdk_visual_get_system();
  return visual != nullptr ? gdk_visual_get_depth(visual) : 24;
}

void TIcon::LoadFromFile(const std::string& fileName) {
  Assign(DecodeChosen(ReadIconFile(fileName), ScreenDepth()));
}

void TIcon::LoadFromBytes(std::span<const std::uint8_t> bytes) {
  Assign(DecodeChosen(bytes, ScreenDepth()));
}

void TIcon::Assign(Image image) {
  image_ = std::move(image);
  // Reset before the callback, which may call Pixbuf() and must get the new image.
  pixbuf_.reset();
  if (changed_) changed_();
}

GdkPixbuf* TIcon::Pixbuf() const {
  if (!pixbuf_ && !Empty()) pixbuf_ = PixbufFromImage(image_);
  return pixbuf_.get();
}

}  // namespace platform::graphics
