// The event-loop services the components share: the program's title, the
// main window that dialogs sit on and whose close ends the run, the open
// modal boxes that end with the program, and the end of the run itself.
// The application makes the one EventLoop at start-up; components reach it
// only through the functions in `loop`, which also work, in a plain way,
// where there is none (a form built by a unit test).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace platform {

class EventLoop {
 public:
  // Becomes the loop the functions below use, until it dies.
  explicit EventLoop(std::string title);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  void SetMainWindow(GtkWindow* window) { mainWindow_ = window; }

  const std::string& Title() const { return title_; }
  GtkWindow* MainWindow() const { return mainWindow_; }
  bool Stopped() const { return stopped_; }
  gint RunModal(GtkDialog* dialog);
  void Stop();

 private:
  const std::string title_;
  GtkWindow* mainWindow_ = nullptr;      // not owned: the application's main form
  std::vector<GtkDialog*> openDialogs_;  // not owned: each belongs to its RunModal caller
  bool stopped_ = false;
};

namespace loop {

// The executable's file name without directory and extension; empty
// without an application.
const std::string& Title();

// Whether window is the application's main window, whose close ends the run.
bool IsMainWindow(GtkWindow* window);

// The window a dialog belongs to: the main window while it is shown, else
// none (a dialog over a hidden window would not be seen).
GtkWindow* DialogParent();

// Runs dialog modally among the open boxes, so that Stop can end it.
// Returns its GTK response (GTK_RESPONSE_NONE when the run has ended).
gint RunModal(GtkDialog* dialog);

// Ends every open box, then the main loop. Once only; nothing happens
// without an application.
void Stop();

// True once Stop has run.
bool Stopped();

}  // namespace loop
}  // namespace platform
