#include "platform/event_loop.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

EventLoop* current = nullptr;  // not owned: the application's, while it lives

}  // namespace

EventLoop::EventLoop(std::string title) : title_(std::move(title)) { current = this; }

EventLoop::~EventLoop() {
  if (current == this) current = nullptr;
}

gint EventLoop::RunModal(GtkDialog* dialog) {
  if (stopped_) return GTK_RESPONSE_NONE;
  openDialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(dialog);
  openDialogs_.erase(std::find(openDialogs_.begin(), openDialogs_.end(), dialog));
  return response;
}

void EventLoop::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Every open box ends its own loop first; then the main loop ends.
  for (GtkDialog* dialog : openDialogs_) gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
  if (gtk_main_level() > 0) gtk_main_quit();
}

namespace loop {

const std::string& Title() {
  static const std::string none;
  return current != nullptr ? current->Title() : none;
}

bool IsMainWindow(GtkWindow* window) {
  return current != nullptr && window != nullptr && current->MainWindow() == window;
}

GtkWindow* DialogParent() {
  GtkWindow* window = current != nullptr ? current->MainWindow() : nullptr;
  return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) ? window : nullptr;
}

gint RunModal(GtkDialog* dialog) {
  return current != nullptr ? current->RunModal(dialog) : gtk_dialog_run(dialog);
}

void Stop() {
  if (current != nullptr) current->Stop();
}

bool Stopped() { return current != nullptr && current->Stopped(); }

}  // namespace loop
}  // namespace platform
