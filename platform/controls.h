// The controls a form carries: push buttons and check boxes, each owning its
// GTK widget and the signal handlers that reach back into it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/component.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/gtkx/signal.h"

namespace platform {

struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

class TWinControl : public TComponent {
 public:
  TWinControl(std::string name, GtkWidget* widget, int tabOrder)
      : TComponent(std::move(name)), widget_(widget), tabOrder_(tabOrder) {}

  int TabOrder() const { return tabOrder_; }
  GtkWidget* Widget() const { return widget_.get(); }

  // The form routes right clicks and the menu key on this control to its
  // context menu. The handler returns true when it opened the menu.
  void SetContextMenuHandler(const std::function<bool(guint button, guint32 time)>& handler);

 protected:
  // Declared before the signal handlers, so the widget outlives them.
  gtkx::OwnedWidget widget_;

 private:
  int tabOrder_;
  gtkx::SignalHandler buttonPress_;
  gtkx::SignalHandler menuKey_;
};

class TButton : public TWinControl {
 public:
  TButton(std::string name, const std::string& caption, int tabOrder);

  TNotifyEvent OnClick;

 private:
  gtkx::SignalHandler clicked_;
};

class TCheckBox : public TWinControl {
 public:
  TCheckBox(std::string name, const std::string& caption, int tabOrder);

  bool Checked() const;
  void SetChecked(bool checked);
  // Raised after every change of Checked, by the user or by code.
  TNotifyEvent OnChange;

 private:
  gtkx::SignalHandler toggled_;
};

}  // namespace platform
