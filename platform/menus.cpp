/*
 * Builds menu items and popup menus on GTK widgets and routes GTK's callbacks back into them. An
 * item's "activate" signal raises its OnClick, and an opened menu asks Place for its position.
 */
#include "platform/menus.h"

#include "platform/gtkx/boundary.h"

namespace platform {

TMenuItem::TMenuItem(std::string name, const std::string& caption)
    : TComponent(std::move(name)), widget_(gtk_menu_item_new_with_label(caption.c_str())) {
  gtk_widget_show(widget_.get());
  activate_ = gtkx::Connect<void>(widget_.get(), "activate", [this] { Raise(OnClick, this); });
}

TPopupMenu::TPopupMenu(std::string name) : TComponent(std::move(name)), menu_(gtk_menu_new()) {}

void TPopupMenu::Add(TMenuItem& item) {
  // As the container's child: its "add" tells a copy of the menu exported
  // to a tray host.
  gtk_container_add(GTK_CONTAINER(menu_.get()), item.Widget());
}

void TPopupMenu::Open(guint button, guint32 time, MenuPlacement placement) {
  // Stored before the popup call because GTK runs Place from inside it.
  placement_ = placement;
  const bool placed = placement_.at || placement_.byStatusIcon != nullptr;
  // Without a position function GTK opens the menu at the pointer.
  gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr,
                 placed ? gtkx::Thunk<&TPopupMenu::Place> : nullptr, this, button, time);
}

void TPopupMenu::Place(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn) const {
  if (placement_.at) {
    *x = placement_.at->x;
    *y = placement_.at->y;
    *pushIn = TRUE;
  } else if (placement_.byStatusIcon != nullptr) {
    // The holder may be empty or its icon undocked by now; the coordinates then stay as GTK passed
    // them in.
    GtkStatusIcon* icon = placement_.byStatusIcon->get();
    if (icon != nullptr && gtk_status_icon_is_embedded(icon)) {
      gtk_status_icon_position_menu(menu, x, y, pushIn, icon);
    }
  }
}

}  // namespace platform
