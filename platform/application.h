// TApplication: start-up of the windowing layer, the main form, the event
// loop and its end, and the policy for an error that no handler caught. It
// sits above the components: it makes the services they share, hands them
// to every form it builds, and registers itself as the sink of every caught
// error.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/first_paint.h"
#include "platform/form_loader.h"
#include "platform/forms.h"
#include "platform/gtkx/boundary.h"
#include "platform/services.h"

namespace platform {

class TApplication : private gtkx::ErrorSink {
 public:
  // Keeps argc/argv for the windowing layer; the program reads no options.
  TApplication(int& argc, char**& argv);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Opens the display. Throws when there is no display.
  void Initialize();

  // Stores a new Form in reference, then builds it from its description
  // (which ends by raising OnCreate): the main form, the one form there is.
  // A form that fails to build is reported and ends the program; a second
  // call throws and leaves reference as it was.
  template <class Form>
  void CreateForm(Form*& reference);

  // Shows the main form and dispatches events until Stop.
  void Run();

  // Ends the event loop and every modal box still open. The normal end
  // leaves the exit status 0.
  void Stop();

  // A modal box with caption, text and one OK button. buttons must be mbOK:
  // any other set throws before a box opens (MessageDlg offers the others).
  void MessageBox(const std::string& text, const std::string& caption, unsigned buttons);

  // Shows the error box for an error that reached the event loop, or ends
  // the program at once when the box is already open.
  void HandleException(const std::exception_ptr& error) noexcept;

  // The executable's file name without directory and extension.
  const std::string& Title() const { return loop_.Title(); }
  // Also the error sink's: whether the program is stopping.
  bool Stopped() const noexcept override { return loop_.Stopped(); }
  // 0 after a normal end, 1 after an end forced by the error box.
  int ExitStatus() const { return exitStatus_; }

 private:
  friend TModalResult MessageDlg(const std::string& message, TMsgDlgType type, unsigned buttons,
                                 int helpContext);

  // gtkx::ErrorSink
  void Report(const std::exception_ptr& error) noexcept override { HandleException(error); }

  void ForceEnd();

  int& argc_;
  char**& argv_;
  // The services the components use; they outlive the main form.
  EventLoop loop_;
  FirstPaint firstPaint_;
  const Services services_{loop_, firstPaint_};
  gtkx::ErrorSinkRegistration errorSink_{*this};
  std::unique_ptr<TForm> mainForm_;  // owns
  bool errorBoxOpen_ = false;
  int exitStatus_ = 0;
  DeferredWork windowIcons_;  // "MAINICON" for the main window
};

// The one application object, set while it exists.
extern TApplication* Application;

// A modal dialog of type with the chosen buttons (see ShowMessageDlg), in
// the form the program's handlers call it (helpContext: there is no help
// system). Throws without an application.
TModalResult MessageDlg(const std::string& message, TMsgDlgType type, unsigned buttons,
                        int helpContext);

template <class Form>
void TApplication::CreateForm(Form*& reference) {
  if (mainForm_) throw std::logic_error("CreateForm was called again: the program has one form");
  auto form = std::make_unique<Form>(services_);
  reference = form.get();
  try {
    LoadForm(*form, Form::Description());
  } catch (...) {
    reference = nullptr;
    HandleException(std::current_exception());
    ForceEnd();
    return;
  }
  mainForm_ = std::move(form);
  loop_.SetMainWindow(mainForm_->Window());
}

}  // namespace platform
