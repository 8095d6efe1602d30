// Popup menus and their items. One menu may serve several places (a window's
// context menu, a tray icon's menu): it is never attached to a widget.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/component.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/gtkx/signal.h"

namespace platform {

class TMenuItem : public TComponent {
 public:
  TMenuItem(std::string name, const std::string& caption);

  TNotifyEvent OnClick;

  GtkWidget* Widget() const { return widget_.get(); }

 private:
  gtkx::OwnedWidget widget_;
  gtkx::SignalHandler activate_;
};

// Where a popup menu opens: at the pointer, unless a place is named.
struct MenuPlacement {
  // A point on the screen, the menu pushed in to stay on it (a host says
  // where it wants the menu).
  std::optional<GdkPoint> at;
  // By the status icon held here, while it is docked. Not owned: the holder
  // is the tray route's, which puts a new icon in place of one a dead tray
  // took, so that a menu still open goes by the icon docked now.
  const gtkx::Object<GtkStatusIcon>* byStatusIcon = nullptr;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(std::string name);

  // Appends an item the form owns; the menu shows items in this order.
  void Add(TMenuItem& item);

  // Opens the menu at the pointer, or where placement says (a tray icon
  // puts it next to itself).
  void Open(guint button, guint32 time, MenuPlacement placement = {});

  GtkWidget* Widget() const { return menu_.get(); }

 private:
  void Place(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn) const;

  gtkx::OwnedWidget menu_;
  // Of the last popup: GTK asks for the place again while the menu is open.
  MenuPlacement placement_;
};

}  // namespace platform
