#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include "platform/application.h"
#include "platform/gtk/owned_widget.h"

namespace platform {
namespace {

struct TypeLook {
  GtkMessageType gtkType;
  const char* title;
};

TypeLook LookOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return {GTK_MESSAGE_WARNING, "Warning"};
    case TMsgDlgType::mtError:
      return {GTK_MESSAGE_ERROR, "Error"};
    case TMsgDlgType::mtInformation:
      return {GTK_MESSAGE_INFO, "Information"};
    case TMsgDlgType::mtConfirmation:
      break;
  }
  return {GTK_MESSAGE_QUESTION, "Confirmation"};
}

}  // namespace

TModalResult MessageDlg(const std::string& message, TMsgDlgType type, unsigned buttons,
                        int /*helpContext: no help system*/) {
  const TypeLook look = LookOf(type);
  TForm* parent = Application->MainForm();
  gtkx::OwnedWidget dialog(gtk_message_dialog_new(
      parent != nullptr && parent->Visible() ? parent->Window() : nullptr, GTK_DIALOG_MODAL,
      look.gtkType, GTK_BUTTONS_NONE, "%s", message.c_str()));
  gtk_window_set_title(GTK_WINDOW(dialog.get()), look.title);

  struct Choice {
    unsigned button;
    const char* label;
    gint response;
  };
  static constexpr Choice kChoices[] = {
      {mbYes, GTK_STOCK_YES, GTK_RESPONSE_YES},
      {mbNo, GTK_STOCK_NO, GTK_RESPONSE_NO},
      {mbOK, GTK_STOCK_OK, GTK_RESPONSE_OK},
      {mbCancel, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL},
  };
  gint defaultResponse = GTK_RESPONSE_NONE;
  for (const Choice& choice : kChoices) {
    if ((buttons & choice.button) == 0) continue;
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), choice.label, choice.response);
    if (defaultResponse == GTK_RESPONSE_NONE && choice.button != mbNo &&
        choice.button != mbCancel) {
      defaultResponse = choice.response;
    }
  }
  if (defaultResponse != GTK_RESPONSE_NONE) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), defaultResponse);
  }

  switch (Application->RunModal(GTK_DIALOG(dialog.get()))) {
    case GTK_RESPONSE_YES:
      return TModalResult::mrYes;
    case GTK_RESPONSE_NO:
      return TModalResult::mrNo;
    case GTK_RESPONSE_OK:
      return TModalResult::mrOK;
    default:
      return TModalResult::mrCancel;
  }
}

}  // namespace platform
