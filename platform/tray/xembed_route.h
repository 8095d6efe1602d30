// The tray route to an XEmbed system tray (the freedesktop System Tray
// protocol), over GTK's status icon, which docks into the tray and docks
// again by itself whenever a tray manager appears. A tray that dies with the
// icon's window inside it, or destroys that window, leaves a status icon
// GTK cannot recover; the route puts a new one in its place, which waits
// for the next tray as after any tray restart.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/signal.h"
#include "platform/gtkx/xembed_plug.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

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
  void MakeIcon();
  void ReplaceIcon();
  void ShowAtSize(int size);
  GtkPlug* Plug() const;
  void ReleaseSocketWhenDestroyed();
  void WatchForMapping();
  void CheckMapped();

  TrayRouteEvents& events_;
  // Before the icon, which looks for the manager as it is made.
  gtkx::TrayManagerWindow manager_;
  gtkx::Object<GtkStatusIcon> icon_;  // owns
  gtkx::Object<GdkPixbuf> image_;     // owns; the full-size image
  gtkx::Connection release_;
  gtkx::Connection popupMenu_;
  gtkx::Connection sizeChanged_;
  gtkx::Connection embedded_;
  // The next look at whether the tray has mapped the docked icon.
  gtkx::OneShot mapCheck_;
  std::size_t mapChecksDone_ = 0;
  // The docked plug's window, until another client destroys it; last, so
  // that it goes first.
  std::unique_ptr<gtkx::PlugDestructionWatch> plugWatch_;
};

}  // namespace platform::tray
