// The tray route to an XEmbed system tray (the freedesktop System Tray
// protocol), over GTK's status icon. GTK's status icon asks the tray to dock
// it the moment it is made and whenever it is shown, and a tray may look at
// the icon's window only later: so the route makes the status icon when the
// icon is shown, and drops it when it is hidden, and no tray hears of the
// icon while it is hidden.
//
// The icon follows whoever owns the tray selection. GTK's status icon docks
// again by itself only into a tray that announces itself once the one it
// knew is gone; a tray that takes the selection from a live one, or takes
// it silently, gets a new status icon, which docks into it as it is made.
// A tray that dies with the icon's window inside it, or destroys that
// window, leaves a status icon GTK cannot recover; the route puts a new one
// in its place, which waits for the next tray as after any tray restart. A
// tray that stays and goes on destroying the icon gets it back after pauses
// that double, and then no more until another tray takes its place or the
// icon is shown again.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/signal.h"
#include "platform/gtkx/xembed_plug.h"
#include "platform/tray/backoff.h"
#include "platform/tray/tray_manager_window.h"
#include "platform/tray/tray_route.h"

namespace platform::tray {

// When a tray that stays has destroyed the icon: how long the icon waits
// before it docks again, until it has waited through every pause (then it
// waits for another tray); a tray that leaves the icon alone for twice the
// longest pause starts afresh. 0.5, 1, 2 and 4 s.
std::vector<guint> DefaultRedockPauses();

class XEmbedRoute : public TrayRoute {
 public:
  explicit XEmbedRoute(TrayRouteEvents& events,
                       std::vector<guint> redockPausesMs = DefaultRedockPauses());
  ~XEmbedRoute() override;

  void SetVisible(bool visible) override;
  void SetHint(const std::string& hint) override;
  void SetImage(GdkPixbuf* pixbuf) override;
  // The menu comes through the icon's menu request instead.
  void SetMenu(GtkWidget* /*menu*/) override {}
  bool AreaPresent() const override;

 private:
  void MakeIcon();
  void DropIcon();
  void ReplaceIcon();
  void NewTray();
  void OwnerChanged();
  void Redock();
  void SizedBy(int size);
  void ShowAtSize(int size);
  GtkPlug* Plug() const;
  void CheckMapped();

  TrayRouteEvents& events_;
  GdkScreen* screen_;  // not owned
  // Before the icon, which looks for the manager as it is made.
  TrayManagerWindow manager_;
  Backoff backoff_;
  // The manager window of the tray the icon docked into last.
  Window dockedInto_ = None;
  // The manager window the status icon asked to dock into, as GTK looked
  // it up; None while it knows none.
  Window askedOf_ = None;
  // The icon waits to dock again: it stays hidden until a new tray, or the
  // end of the wait, or a show.
  bool waiting_ = false;
  gtkx::OneShot redock_;
  std::string hint_;
  // Null while the icon is hidden or waits.
  gtkx::Object<GtkStatusIcon> icon_;  // owns
  gtkx::Object<GdkPixbuf> image_;     // owns; the full-size image
  // A tray has given the status icon its size.
  bool sized_ = false;
  // The size GTK last gave the status icon, docked or not yet.
  int heardSize_ = 0;
  gtkx::SignalHandler release_;
  gtkx::SignalHandler popupMenu_;
  gtkx::SignalHandler sizeChanged_;
  gtkx::SignalHandler embedded_;
  gtkx::SignalHandler realized_;
  // The next look at whether the tray has mapped the docked icon.
  gtkx::OneShot mapCheck_;
  std::size_t mapChecksDone_ = 0;
  // The docked plug's window, until another client destroys it; last, so
  // that it goes first.
  std::unique_ptr<gtkx::PlugDestructionWatch> plugWatch_;
};

}  // namespace platform::tray
