// TForm: a top-level window with the close sequence (OnCloseQuery,
// OnClose, the close action) and painting through OnPaint. Controls sit at
// fixed client coordinates. What it holds is built from its stored
// description by LoadForm (form_loader.h), which alone knows every kind of
// component.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/form_description.h"
#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/gtkx/signal.h"
#include "platform/menus.h"
#include "platform/services.h"

namespace platform {

template <class Form>
void LoadForm(Form& form, const FormDescription<Form>& description);

class TForm : public TComponent {
 public:
  // services: the application's, which outlive its forms.
  explicit TForm(const Services& services);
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
  // Runs the close sequence, as a close request from the window manager does:
  // a close OnCloseQuery allows ends the run, the one form being the main one.
  void Close();
  // Marks the whole client area for repainting.
  void Invalidate();

  TNotifyEvent OnCreate;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;
  TNotifyEvent OnPaint;
  // Valid only while OnPaint runs.
  TCanvas& Canvas();

  // The menu a right click on the client area opens, or null.
  void SetContextMenu(TPopupMenu* menu) { contextMenu_ = menu; }

  GtkWindow* Window() const { return GTK_WINDOW(window_.get()); }
  // The client area, where the form paints; it covers the whole window.
  GtkWidget* Client() const { return client_; }

 private:
  template <class F>
  friend void LoadForm(F& form, const FormDescription<F>& description);

  template <class T>
  T& FindRequired(const char* name, const char* what) const;

  void ApplyWindow(const char* caption, TRect bounds, TPosition position,
                   TFormBorderStyle borderStyle, TWindowState windowState);
  template <class T>
  T& Add(std::unique_ptr<T> component);
  void PlaceControl(TWinControl& control, TRect bounds, bool fixedSize);
  void FinishControls(const char* activeControl);
  bool ShowContextMenu(guint button, guint32 time);
  gboolean Paint(GdkEventExpose* event);
  void ReportAfterPaint(std::exception_ptr error) noexcept;

  const Services services_;
  gtkx::OwnedWidget window_;
  GtkWidget* client_;  // not owned: window_'s child, the client area
  std::vector<std::unique_ptr<TComponent>> components_;  // owns; created in order
  std::vector<TWinControl*> controls_;                   // not owned: in components_
  TCanvas* canvas_ = nullptr;                            // not owned: set during a paint
  TPopupMenu* contextMenu_ = nullptr;                    // not owned: one of components_
  std::exception_ptr paintError_;                        // raised by OnPaint, not yet reported
  gtkx::OneShot paintErrorReport_;
  gtkx::SignalHandler deleteEvent_;
  gtkx::SignalHandler expose_;
  gtkx::SignalHandler clientButtonPress_;
};

template <class T>
T& TForm::Add(std::unique_ptr<T> component) {
  T& added = *component;
  components_.push_back(std::move(component));
  return added;
}

template <class T>
T& TForm::FindRequired(const char* name, const char* what) const {
  const auto named =
      std::find_if(components_.begin(), components_.end(),
                   [name](const auto& component) { return component->Name() == name; });
  auto* found = named != components_.end() ? dynamic_cast<T*>(named->get()) : nullptr;
  if (found == nullptr) {
    throw std::runtime_error("The window description names " + std::string(what) + " \"" + name +
                             "\", which it does not contain");
  }
  return *found;
}

}  // namespace platform
