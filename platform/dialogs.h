// Every modal box the platform shows: the confirmation dialog (a question
// with a chosen set of buttons), the message box with one OK button, and the
// error box. All sit on the same parent (the loop's main window while it is
// shown) and run among the loop's open boxes, which end with the program.
#pragma once

#include <string>

#include "platform/event_loop.h"

namespace platform {

enum class TMsgDlgType { mtConfirmation };

// A set of buttons, combined with |.
enum TMsgDlgButtons : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
};

enum class TModalResult { mrYes, mrNo, mrOK, mrCancel };

// Shows message in a modal dialog of type, the one there is: a question
// titled "Confirmation". The first of Yes and OK that is offered is the
// default; closing the dialog without choosing answers mrCancel.
TModalResult ShowMessageDlg(EventLoop& loop, const std::string& message, TMsgDlgType type,
                            unsigned buttons);

// An information box titled caption, showing text, with one OK button.
void ShowMessageBox(EventLoop& loop, const std::string& text, const std::string& caption);

enum class ErrorBoxChoice { kIgnore, kAbort };

// The error box titled title, showing text, with OK (the default) and
// Abort. Closing it or Escape answers as OK does.
ErrorBoxChoice ShowErrorBox(EventLoop& loop, const std::string& text, const std::string& title);

}  // namespace platform
