/*
 * Turns GTK signals into component events. The closures read OnClick and OnChange at emission, so
 * a handler may be assigned after construction.
 */
#include "platform/controls.h"

namespace platform {

void TWinControl::SetContextMenuHandler(
    const std::function<bool(guint button, guint32 time)>& handler) {
  buttonPress_ = gtkx::Connect<gboolean, GdkEventButton*>(
      widget_.get(), "button-press-event", [handler](GdkEventButton* event) -> gboolean {
        // A double click also arrives as GDK_2BUTTON_PRESS; matching the plain press alone avoids
        // an extra call.
        if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
        return handler(event->button, event->time);
      });
  menuKey_ = gtkx::Connect<gboolean>(widget_.get(), "popup-menu", [handler]() -> gboolean {
    // Button 0 is GTK's convention for a menu opened without a mouse press.
    return handler(0, gtk_get_current_event_time());
  });
}

TButton::TButton(std::string name, const std::string& caption, int tabOrder)
    : TWinControl(std::move(name), gtk_button_new_with_label(caption.c_str()), tabOrder) {
  clicked_ = gtkx::Connect<void>(widget_.get(), "clicked", [this] { Raise(OnClick, this); });
}

TCheckBox::TCheckBox(std::string name, const std::string& caption, int tabOrder)
    : TWinControl(std::move(name), gtk_check_button_new_with_label(caption.c_str()), tabOrder) {
  toggled_ = gtkx::Connect<void>(widget_.get(), "toggled", [this] { Raise(OnChange, this); });
}

bool TCheckBox::Checked() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_.get()));
}

void TCheckBox::SetChecked(bool checked) {
  // GTK emits "toggled" only on a real change, so setting the current state raises no OnChange.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_.get()), checked);
}

}  // namespace platform
