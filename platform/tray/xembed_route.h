// The tray route to an XEmbed system tray (the freedesktop System Tray
// protocol), over GTK's status icon, which docks into the tray and docks
// again by itself whenever a tray manager appears.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/owned.h"
#include "platform/gtk/signal.h"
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
  void ReleaseSocketWhenDestroyed();

  TrayRouteEvents& events_;
  gtkx::Object<GtkStatusIcon> icon_;  // owns
  gtkx::Object<GdkPixbuf> image_;     // owns; the full-size image
  gtkx::Connection release_;
  gtkx::Connection popupMenu_;
  gtkx::Connection sizeChanged_;
  gtkx::Connection embedded_;
};

}  // namespace platform
