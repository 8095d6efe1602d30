// TApplication: start-up of the windowing layer, the main form, the event
// loop, modal boxes, and what happens to an error that no handler caught.
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/gtk/signal.h"

namespace platform {

// Message box flags: a single OK button.
inline constexpr int MB_OK = 0;

class TApplication {
 public:
  // Keeps argc/argv for the windowing layer; the program reads no options.
  TApplication(int& argc, char**& argv);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Opens the display. Throws when there is no display.
  void Initialize();

  // Stores a new Form in reference, then builds it from its description
  // (which ends by raising OnCreate). The first form is the main form. A
  // form that fails to build is reported and ends the program.
  template <class Form>
  void CreateForm(Form*& reference);

  // Shows the main form and dispatches events until Terminate.
  void Run();

  // Ends the event loop and every modal box still open. The normal end
  // leaves the exit status 0.
  void Terminate();

  // A modal box with caption, text and (MB_OK) one OK button.
  void MessageBox(const std::string& text, const std::string& caption, int flags);

  // Shows the error box for an error that reached the event loop, or ends
  // the program at once when the box is already open.
  void HandleException(const std::exception_ptr& error) noexcept;

  // The same, for an error raised where no modal box can run (while GTK
  // paints a window, nested loops do not paint): the box opens as soon as
  // the event loop is idle. Errors that arrive before it opens are the
  // same failure again and add nothing.
  void HandleExceptionLater(std::exception_ptr error) noexcept;

  // Runs dialog modally inside the registry of open boxes, so Terminate can
  // end it. Returns its GTK response (GTK_RESPONSE_NONE when ended).
  gint RunModal(GtkDialog* dialog);

  // Work the main window does not need in order to come up (the window
  // icons, the session bus) runs once the main form has first been painted
  // and the loop has nothing more urgent, so it does not delay that; at
  // once when that time has passed. The work is dropped when the returned
  // holder dies before it runs.
  using DeferredWork = std::shared_ptr<std::function<void()>>;
  [[nodiscard]] DeferredWork WhenShown(std::function<void()> work);

  TForm* MainForm() const { return mainForm_.get(); }
  // The executable's file name without directory and extension.
  const std::string& Title() const { return title_; }
  bool Terminated() const { return terminated_; }
  // 0 after a normal end, 1 after an end forced by the error box.
  int ExitStatus() const { return exitStatus_; }

 private:
  void ShowErrorBox(const std::string& message);
  void ForceEnd();
  void RunDeferredWork();

  int& argc_;
  char**& argv_;
  std::string title_;
  std::unique_ptr<TForm> mainForm_;      // owns
  std::vector<GtkDialog*> openDialogs_;  // not owned: each belongs to its RunModal caller
  bool terminated_ = false;
  bool errorBoxOpen_ = false;
  std::exception_ptr pendingError_;
  guint pendingSource_ = 0;  // the idle source that reports pendingError_
  int exitStatus_ = 0;
  // Work waiting for the main form; each is owned by whoever asked.
  std::vector<std::weak_ptr<std::function<void()>>> whenShown_;
  bool shown_ = false;
  gtkx::Connection mainFormPainted_;  // on the main form's client area
  guint shownSource_ = 0;             // the idle source that runs whenShown_
  DeferredWork windowIcon_;           // "MAINICON" for the main window
};

// WhenShown of the running application; at once without one.
TApplication::DeferredWork WhenShown(std::function<void()> work);

// The one application object, set while it exists.
extern TApplication* Application;

template <class Form>
void TApplication::CreateForm(Form*& reference) {
  auto form = std::make_unique<Form>();
  reference = form.get();
  try {
    form->LoadDescription(Form::Description());
  } catch (...) {
    reference = nullptr;
    HandleException(std::current_exception());
    ForceEnd();
    return;
  }
  if (!mainForm_) mainForm_ = std::move(form);
}

}  // namespace platform
