/*
 * Tracks the modal boxes now running so that Stop can end them along with the main loop.
 */
#include "platform/event_loop.h"

#include <algorithm>

namespace platform {

GtkWindow* EventLoop::DialogParent() const {
  return mainWindow_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(mainWindow_)) ? mainWindow_
                                                                                   : nullptr;
}

gint EventLoop::RunModal(GtkDialog* dialog) {
  // Stop acts only once, so it would never end a box opened after it.
  if (stopped_) return GTK_RESPONSE_NONE;
  openDialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(dialog);
  openDialogs_.erase(std::find(openDialogs_.begin(), openDialogs_.end(), dialog));
  return response;
}

void EventLoop::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // This only makes each gtk_dialog_run return; RunModal erases the entries later, as its calls
  // unwind.
  for (GtkDialog* dialog : openDialogs_) gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace platform
