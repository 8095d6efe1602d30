// The event loop as the components see it: the program's title, the main
// window that dialogs sit on, the open modal boxes that end with the
// program, and the end of the run itself.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {

class EventLoop {
 public:
  // title: the executable's file name without directory and extension.
  explicit EventLoop(std::string title) : title_(std::move(title)) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void SetMainWindow(GtkWindow* window) { mainWindow_ = window; }

  const std::string& Title() const { return title_; }

  // The window a dialog belongs to: the main window while it is shown, else
  // none (a dialog over a hidden window would not be seen).
  GtkWindow* DialogParent() const;

  // Runs dialog modally among the open boxes, so that Stop can end it.
  // Returns its GTK response (GTK_RESPONSE_NONE when the run has ended).
  gint RunModal(GtkDialog* dialog);

  // Ends every open box, then the main loop. Once only.
  void Stop();

  // True once Stop has run.
  bool Stopped() const { return stopped_; }

 private:
  const std::string title_;
  GtkWindow* mainWindow_ = nullptr;      // not owned: the application's main form
  std::vector<GtkDialog*> openDialogs_;  // not owned: each belongs to its RunModal caller
  bool stopped_ = false;
};

}  // namespace platform
