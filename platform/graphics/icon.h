// TIcon: an icon image object. It holds the one image chosen from an icon
// file and hands it out as a GdkPixbuf for drawing and for the tray.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "platform/component.h"
#include "platform/graphics/ico_decoder.h"
#include "platform/graphics/pixbuf.h"
#include "platform/gtkx/owned.h"

namespace platform::graphics {

class TIcon : public TObject {
 public:
  // Replaces the image with the chosen image of the named file. On any
  // error the image stays exactly as it was.
  void LoadFromFile(const std::string& fileName);
  // The same for icon file bytes already in memory (embedded resources).
  void LoadFromBytes(std::span<const std::uint8_t> bytes);

  bool Empty() const { return image_.width == 0; }
  int Width() const { return image_.width; }
  int Height() const { return image_.height; }

  // The image as a pixbuf, owned by the icon and valid until the next load;
  // null when empty. Made once per image.
  GdkPixbuf* Pixbuf() const;

  // Called after every successful load, so a shown tray image follows; an
  // empty function stops the calls.
  void SetChangedCallback(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void Assign(Image image);

  Image image_;
  std::function<void()> changed_;
  mutable gtkx::Object<GdkPixbuf> pixbuf_;  // owns; a cache of image_
};

// The colour depth of the default screen, for choosing among an icon
// file's images.
int ScreenDepth();

}  // namespace platform::graphics
