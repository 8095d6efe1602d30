// The tray route to an XEmbed system tray (the freedesktop System Tray
// protocol), over GTK's status icon, which docks into the tray and docks
// again by itself whenever a tray manager appears.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/signal.h"
#include "platform/tray/tray_route.h"

namespace platform {

class XEmbedRoute : public TrayRoute {
 public:
  explicit XEmbedRoute(TrayRouteEvents& events);
  ~XEmbedRoute() override;

  void SetVisible(bool visible) override;
  void SetHint(const std::string& hint) override;
  void SetImage(GdkPixbuf* pixbuf) override;
  // The menu comes through the icon's menu request instead.
  void SetMenu(GtkWidget* /*menu*/) override {}
  bool AreaPresent() const override;

 private:
  void ShowAtSize(int size);
  GtkPlug* Plug() const;
  void ReleaseSocketWhenDestroyed();
  void WatchForMapping();
  void CheckMapped();

  TrayRouteEvents& events_;
  gtkx::Object<GtkStatusIcon> icon_;  // owns
  gtkx::Object<GdkPixbuf> image_;     // owns; the full-size image
  gtkx::Connection release_;
  gtkx::Connection popupMenu_;
  gtkx::Connection sizeChanged_;
  gtkx::Connection embedded_;
  // The next look at whether the tray has mapped the docked icon.
  gtkx::OneShot mapCheck_;
  std::size_t mapChecksDone_ = 0;
};

}  // namespace platform
