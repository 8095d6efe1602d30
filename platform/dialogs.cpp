#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include "platform/graphics/window_icons.h"
#include "platform/gtkx/owned_widget.h"
#include "platform/user_request.h"

namespace platform {
namespace {

constexpr gint kAbortResponse = 1;

// A modal message dialog without buttons yet, on the one parent every box
// uses.
gtkx::OwnedWidget NewMessageDialog(const EventLoop& loop, GtkMessageType type,
                                   const std::string& text, const std::string& title) {
  gtkx::OwnedWidget dialog(gtk_message_dialog_new(loop.DialogParent(), GTK_DIALOG_MODAL, type,
                                                  GTK_BUTTONS_NONE, "%s", text.c_str()));
  gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
  return dialog;
}

GtkDialog* AsDialog(const gtkx::OwnedWidget& dialog) { return GTK_DIALOG(dialog.get()); }

// A box the user asked for comes up in front of other programs' windows,
// over the window it belongs to. That window comes forward first: window
// managers give a new box the focus only while its own window has it.
gint Run(EventLoop& loop, const gtkx::OwnedWidget& dialog) {
  GtkWindow* box = GTK_WINDOW(dialog.get());
  GtkWindow* parent = gtk_window_get_transient_for(box);
  if (parent != nullptr) {
    gtk_widget_realize(GTK_WIDGET(box));
    graphics::CopyWindowIcons(parent, box);
  }
  if (HandlingUserRequest()) {
    if (parent != nullptr) PresentBeforeBox(parent);
    MarkAsRequested(box);
  }
  return loop.RunModal(AsDialog(dialog));
}

}  // namespace

TModalResult ShowMessageDlg(EventLoop& loop, const std::string& message, TMsgDlgType /*type*/,
                            unsigned buttons) {
  const auto dialog = NewMessageDialog(loop, GTK_MESSAGE_QUESTION, message, "Confirmation");

  struct Choice {
    unsigned button;
    const char* label;
    gint response;
    TModalResult result;
  };
  static constexpr Choice kChoices[] = {
      {mbYes, GTK_STOCK_YES, GTK_RESPONSE_YES, TModalResult::mrYes},
      {mbNo, GTK_STOCK_NO, GTK_RESPONSE_NO, TModalResult::mrNo},
      {mbOK, GTK_STOCK_OK, GTK_RESPONSE_OK, TModalResult::mrOK},
      {mbCancel, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, TModalResult::mrCancel},
  };
  gint defaultResponse = GTK_RESPONSE_NONE;
  for (const Choice& choice : kChoices) {
    if ((buttons & choice.button) == 0) continue;
    gtk_dialog_add_button(AsDialog(dialog), choice.label, choice.response);
    if (defaultResponse == GTK_RESPONSE_NONE && choice.button != mbNo &&
        choice.button != mbCancel) {
      defaultResponse = choice.response;
    }
  }
  if (defaultResponse != GTK_RESPONSE_NONE) {
    gtk_dialog_set_default_response(AsDialog(dialog), defaultResponse);
  }

  const gint response = Run(loop, dialog);
  for (const Choice& choice : kChoices) {
    if (choice.response == response) return choice.result;
  }
  // Closed without a choice (Escape, the window's close button).
  return TModalResult::mrCancel;
}

void ShowMessageBox(EventLoop& loop, const std::string& text, const std::string& caption) {
  const auto box = NewMessageDialog(loop, GTK_MESSAGE_INFO, text, caption);
  gtk_dialog_add_button(AsDialog(box), GTK_STOCK_OK, GTK_RESPONSE_OK);
  Run(loop, box);
}

ErrorBoxChoice ShowErrorBox(EventLoop& loop, const std::string& text, const std::string& title) {
  const auto box = NewMessageDialog(loop, GTK_MESSAGE_ERROR, text, title);
  gtk_dialog_add_button(AsDialog(box), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_add_button(AsDialog(box), "_Abort", kAbortResponse);
  gtk_dialog_set_default_response(AsDialog(box), GTK_RESPONSE_OK);
  return Run(loop, box) == kAbortResponse ? ErrorBoxChoice::kAbort : ErrorBoxChoice::kIgnore;
}

}  // namespace platform
