#include "platform/forms.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtkx/owned.h"
#include "platform/user_request.h"

namespace platform {

TForm::TForm(const Services& services)
    : TComponent(""), services_(services), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  // The client area has a window of its own so that it has a background to
  // clear and an expose event to paint on.
  client_ = gtk_fixed_new();
  gtk_fixed_set_has_window(GTK_FIXED(client_), TRUE);
  gtk_widget_add_events(client_, GDK_BUTTON_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(window_.get()), client_);
  gtk_widget_show(client_);

  deleteEvent_ = gtkx::Connect<gboolean, GdkEvent*>(window_.get(), "delete-event",
                                                    [this](GdkEvent*) -> gboolean {
                                                      Close();
                                                      return TRUE;
                                                    });
  expose_ = gtkx::Connect<gboolean, GdkEventExpose*>(
      client_, "expose-event", [this](GdkEventExpose* event) { return Paint(event); });
  clientButtonPress_ = gtkx::Connect<gboolean, GdkEventButton*>(
      client_, "button-press-event", [this](GdkEventButton* event) -> gboolean {
        if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
        return ShowContextMenu(event->button, event->time);
      });
}

TForm::~TForm() {
  // Components go first, in reverse order of creation, each taking its
  // signal handlers with it, before the window that holds their widgets.
  controls_.clear();
  while (!components_.empty()) components_.pop_back();
}

void TForm::ApplyWindow(const char* caption, TRect bounds, TPosition position,
                        TFormBorderStyle borderStyle, TWindowState windowState) {
  GtkWindow* window = Window();
  gtk_window_set_title(window, caption);
  switch (borderStyle) {
    case TFormBorderStyle::bsSizeable:
      gtk_window_set_resizable(window, TRUE);
      break;
  }
  switch (position) {
    case TPosition::poDesigned:
      // Static gravity places the client area itself, not the frame the
      // window manager adds, at the designed Left and Top.
      gtk_window_set_gravity(window, GDK_GRAVITY_STATIC);
      gtk_window_move(window, bounds.Left, bounds.Top);
      break;
  }
  gtk_window_set_default_size(window, bounds.Width, bounds.Height);
  switch (windowState) {
    case TWindowState::wsNormal:
      // A new window is neither minimised nor maximised.
      break;
  }
}

void TForm::PlaceControl(TWinControl& control, TRect bounds, bool fixedSize) {
  if (fixedSize) gtk_widget_set_size_request(control.Widget(), bounds.Width, bounds.Height);
  // Each control draws on a window of its own, as controls do on other
  // window systems: a control redrawing itself (a focus ring, a tick) is
  // then no paint of the form, and runs no OnPaint.
  GtkWidget* surface = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(surface), control.Widget());
  gtk_fixed_put(GTK_FIXED(client_), surface, bounds.Left, bounds.Top);
  gtk_widget_show(control.Widget());
  gtk_widget_show(surface);
  control.SetContextMenuHandler(
      [this](guint button, guint32 time) { return ShowContextMenu(button, time); });
  controls_.push_back(&control);
}

void TForm::FinishControls(const char* activeControl) {
  std::vector<TWinControl*> order = controls_;
  std::stable_sort(order.begin(), order.end(), [](const TWinControl* a, const TWinControl* b) {
    return a->TabOrder() < b->TabOrder();
  });
  // The chain names the client area's own children: each control's surface.
  gtkx::List chain;
  for (TWinControl* control : order) chain.Append(gtk_widget_get_parent(control->Widget()));
  gtk_container_set_focus_chain(GTK_CONTAINER(client_), chain.get());

  if (activeControl != nullptr) {
    auto& control = FindRequired<TWinControl>(activeControl, "the control");
    gtk_window_set_focus(Window(), control.Widget());
  }
}

bool TForm::Visible() const { return gtk_widget_get_visible(window_.get()); }

void TForm::SetVisible(bool visible) {
  if (visible) {
    // Shown for a user's request, the window takes the focus the user
    // asked for; otherwise the window manager decides as for any window.
    MarkAsRequested(Window());
    gtk_widget_show(window_.get());
  } else {
    Hide();
  }
}

void TForm::Show() { PresentAsRequested(Window()); }

void TForm::Hide() { gtk_widget_hide(window_.get()); }

void TForm::Minimize() { gtk_window_iconify(Window()); }

void TForm::Close() {
  bool canClose = true;
  Raise(OnCloseQuery, this, canClose);
  if (!canClose) return;
  TCloseAction action = TCloseAction::caFree;
  Raise(OnClose, this, action);
  services_.loop.Stop();
}

void TForm::Invalidate() {
  if (client_->window != nullptr) gdk_window_invalidate_rect(client_->window, nullptr, TRUE);
}

TCanvas& TForm::Canvas() {
  if (canvas_ == nullptr) throw std::logic_error("The canvas is only available while painting");
  return *canvas_;
}

bool TForm::ShowContextMenu(guint button, guint32 time) {
  if (contextMenu_ == nullptr) return false;
  contextMenu_->Open(button, time);
  return true;
}

gboolean TForm::Paint(GdkEventExpose* event) {
  if (event->window != client_->window || !OnPaint) return FALSE;
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(gdk_cairo_create(event->window),
                                                                   &cairo_destroy);
  gdk_cairo_region(context.get(), event->region);
  cairo_clip(context.get());
  TCanvas canvas(context.get());
  canvas_ = &canvas;
  // Unset again on every path, an error from OnPaint included.
  struct CanvasScope {
    TCanvas*& slot;
    ~CanvasScope() { slot = nullptr; }
  } scope{canvas_};
  // The controls still draw themselves over whatever OnPaint drew.
  try {
    OnPaint(this);
  } catch (...) {
    ReportAfterPaint(std::current_exception());
  }
  return FALSE;
}

void TForm::ReportAfterPaint(std::exception_ptr error) noexcept {
  // No modal box can run while GTK paints (nested loops do not paint), so
  // the error is shown once the loop is idle. Errors that arrive before
  // then are the same failure again and add nothing.
  if (paintError_) return;
  paintError_ = std::move(error);
  try {
    paintErrorReport_.StartIdle(G_PRIORITY_HIGH_IDLE,
                                [this] { gtkx::ReportError(std::exchange(paintError_, nullptr)); });
  } catch (...) {
    // No memory to wait with: report it now, where the box cannot paint,
    // rather than lose it.
    gtkx::ReportError(std::exchange(paintError_, nullptr));
  }
}

}  // namespace platform
