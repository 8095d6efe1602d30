// TForm: a top-level window built from its stored description, with the
// close sequence (OnCloseQuery, OnClose, the close action) and painting
// through OnPaint. Controls sit at fixed client coordinates.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/form_description.h"
#include "platform/gtk/owned_widget.h"
#include "platform/gtk/signal.h"
#include "platform/menus.h"
#include "platform/tray/tray_icon.h"

namespace platform {

class TForm : public TComponent {
 public:
  TForm();
  ~TForm() override;

  // Read from the window system: true while the window is mapped or about
  // to be (a minimised window is still visible).
  bool Visible() const;
  void SetVisible(bool visible);
  // Makes the window visible and brings it to the front.
  void Show();
  void Hide();
  // Iconifies the window; it stays visible to the window manager's lists.
  void Minimize();
  void BringToFront();
  // Runs the close sequence, as a close request from the window manager does.
  void Close();
  // Marks the whole client area for repainting.
  void Invalidate();

  TNotifyEvent OnCreate;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;
  TNotifyEvent OnPaint;
  // Valid only while OnPaint runs.
  TCanvas& Canvas();

  TPopupMenu* PopupMenu = nullptr;  // not owned; the context menu

  // Applies the description, then raises OnCreate.
  template <class Form>
  void LoadDescription(const FormDescription<Form>& description);

  TComponent* FindComponent(const std::string& name) const;
  GtkWindow* Window() const { return GTK_WINDOW(window_.get()); }
  // The client area, where the form paints; it covers the whole window.
  GtkWidget* Client() const { return client_; }

 private:
  template <class T>
  T& FindRequired(const char* name, const char* what) const;

  void ApplyWindow(const char* caption, TRect bounds);
  static void LoadIconResource(TIcon& icon, const char* name);
  template <class T>
  T& Add(std::unique_ptr<T> component);
  void PlaceControl(TWinControl& control, TRect bounds, bool fixedSize);
  void FinishControls(const char* activeControl);
  bool ShowContextMenu(guint button, guint32 time);
  gboolean Paint(GdkEventExpose* event);

  gtkx::OwnedWidget window_;
  GtkWidget* client_;  // not owned: window_'s child, the client area
  std::vector<std::unique_ptr<TComponent>> components_;  // owns; created in order
  std::vector<TWinControl*> controls_;                   // not owned: in components_
  TCanvas* canvas_ = nullptr;                            // not owned: set during a paint
  gtkx::Connection deleteEvent_;
  gtkx::Connection expose_;
  gtkx::Connection clientButtonPress_;
};

template <class T>
T& TForm::Add(std::unique_ptr<T> component) {
  T& added = *component;
  components_.push_back(std::move(component));
  return added;
}

template <class T>
T& TForm::FindRequired(const char* name, const char* what) const {
  auto* found = dynamic_cast<T*>(FindComponent(name));
  if (found == nullptr) {
    throw std::runtime_error("The window description names " + std::string(what) + " \"" + name +
                             "\", which it does not contain");
  }
  return *found;
}

template <class Form>
void TForm::LoadDescription(const FormDescription<Form>& description) {
  Form& form = static_cast<Form&>(*this);
  ApplyWindow(description.caption, description.bounds);

  for (const auto& item : description.buttons) {
    auto& button = Add(std::make_unique<TButton>(item.name, item.caption, item.tabOrder));
    PlaceControl(button, item.bounds, true);
    if (item.onClick != nullptr) button.OnClick = Bind(form, item.onClick);
    form.*item.field = &button;
  }
  for (const auto& item : description.checkBoxes) {
    auto& box = Add(std::make_unique<TCheckBox>(item.name, item.caption, item.tabOrder));
    PlaceControl(box, item.bounds, false);
    box.SetChecked(item.checked);
    if (item.onChange != nullptr) box.OnChange = Bind(form, item.onChange);
    form.*item.field = &box;
  }
  for (const auto& menuItem : description.popupMenus) {
    auto& menu = Add(std::make_unique<TPopupMenu>(menuItem.name));
    for (const auto& item : menuItem.items) {
      auto& entry = Add(std::make_unique<TMenuItem>(item.name, item.caption));
      if (item.onClick != nullptr) entry.OnClick = Bind(form, item.onClick);
      menu.Add(entry);
      form.*item.field = &entry;
    }
    form.*menuItem.field = &menu;
  }
  for (const auto& item : description.trayIcons) {
    auto& tray = Add(std::make_unique<TTrayIcon>(item.name));
    LoadIconResource(tray.Icon(), item.iconResource);
    if (item.popupMenu != nullptr) {
      tray.SetPopUpMenu(&FindRequired<TPopupMenu>(item.popupMenu, "the menu"));
    }
    tray.SetVisible(item.visible);
    form.*item.field = &tray;
  }

  if (description.popupMenu != nullptr) {
    PopupMenu = &FindRequired<TPopupMenu>(description.popupMenu, "the menu");
  }
  FinishControls(description.activeControl);

  if (description.onCreate != nullptr) OnCreate = Bind(form, description.onCreate);
  if (description.onCloseQuery != nullptr) OnCloseQuery = Bind(form, description.onCloseQuery);
  if (description.onClose != nullptr) OnClose = Bind(form, description.onClose);
  if (description.onPaint != nullptr) OnPaint = Bind(form, description.onPaint);
  Raise(OnCreate, this);
}

}  // namespace platform
