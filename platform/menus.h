// Popup menus and their items. One menu may serve several places (a window's
// context menu, a tray icon's menu): it is never attached to a widget.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/component.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/gtkx/signal.h"

namespace platform {

class TMenuItem : public TComponent {
 public:
  TMenuItem(std::string name, const std::string& caption);

  std::string Caption() const { return caption_; }
  TNotifyEvent OnClick;
  // Runs OnClick as a choice of the item does.
  void Click() { Raise(OnClick, this); }

  GtkWidget* Widget() const { return widget_.get(); }

 private:
  std::string caption_;
  gtkx::OwnedWidget widget_;
  gtkx::Connection activate_;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(std::string name);

  // Appends an item the form owns; the menu shows items in this order.
  void Add(TMenuItem& item);

  // Opens the menu at the pointer. position, when given, places it instead
  // (a tray icon puts it next to itself).
  void Popup(guint button, guint32 time, GtkMenuPositionFunc position = nullptr,
             gpointer positionData = nullptr);

  GtkWidget* Widget() const { return menu_.get(); }

 private:
  gtkx::OwnedWidget menu_;
};

}  // namespace platform
