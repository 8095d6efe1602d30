#include "platform/graphics/window_icons.h"

#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "platform/graphics/pixbuf.h"
#include "platform/gtkx/owned.h"

namespace platform {

void SetWindowIcons(GtkWindow* window, std::span<const std::uint8_t> iconFile) {
  const auto entries = ico::ListEntries(iconFile);
  std::vector<gtkx::Object<GdkPixbuf>> pixbufs;
  pixbufs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pixbufs.push_back(PixbufFromImage(ico::DecodeEntry(iconFile, i)));
  }
  // The list only names the pixbufs; GTK takes references of its own.
  gtkx::List list;
  for (const auto& pixbuf : pixbufs) list.Append(pixbuf.get());
  gtk_window_set_icon_list(window, list.get());
}

}  // namespace platform
