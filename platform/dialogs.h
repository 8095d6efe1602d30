// The confirmation dialog and its relatives: a message of a given type
// with a chosen set of buttons, answered modally.
#pragma once

#include <string>

namespace platform {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// A set of buttons, combined with |.
enum TMsgDlgButtons : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
};

enum class TModalResult { mrNone, mrYes, mrNo, mrOK, mrCancel };

// Shows message in a modal dialog titled after its type ("Confirmation"...).
// The first of Yes and OK that is offered is the default; closing the
// dialog without choosing answers mrCancel.
TModalResult MessageDlg(const std::string& message, TMsgDlgType type, unsigned buttons,
                        int helpContext);

}  // namespace platform
