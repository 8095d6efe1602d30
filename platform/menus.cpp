#include "platform/menus.h"

namespace platform {

TMenuItem::TMenuItem(std::string name, const std::string& caption)
    : TComponent(std::move(name)),
      caption_(caption),
      widget_(gtk_menu_item_new_with_label(caption.c_str())) {
  gtk_widget_show(widget_.get());
  activate_ = gtkx::Connect<void>(widget_.get(), "activate", [this] { Click(); });
}

TPopupMenu::TPopupMenu(std::string name) : TComponent(std::move(name)), menu_(gtk_menu_new()) {}

void TPopupMenu::Add(TMenuItem& item) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item.Widget());
}

void TPopupMenu::Popup(guint button, guint32 time, GtkMenuPositionFunc position,
                       gpointer positionData) {
  gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, position, positionData, button, time);
}

}  // namespace platform
