// The main window: a button pair that shows and hides the tray icon, an
// About button, a check box that draws an icon file onto the window, and one
// popup menu shared by the window and the tray icon.
#pragma once

#include <string>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/form_description.h"
#include "platform/forms.h"
#include "platform/menus.h"
#include "platform/tray/tray_icon.h"

class TfrmKorvane : public platform::TForm {
 public:
  using TForm::TForm;

  // The stored description that builds this window.
  static const platform::FormDescription<TfrmKorvane>& Description();

  // Components, all owned by the form.
  platform::TButton* btnShow = nullptr;
  platform::TButton* btnHide = nullptr;
  platform::TButton* btnDisplayMessage = nullptr;
  platform::TCheckBox* chkOnPaintDrawing = nullptr;
  platform::TMenuItem* MenuItem1 = nullptr;
  platform::TMenuItem* MenuItem2 = nullptr;
  platform::TMenuItem* MenuItem3 = nullptr;
  platform::TMenuItem* MenuItem4 = nullptr;
  platform::TPopupMenu* PopupMenu = nullptr;
  platform::tray::TTrayIcon* SystrayIcon = nullptr;

  void FormCreate(platform::TObject* Sender);
  void FormCloseQuery(platform::TObject* Sender, bool& CanClose);
  void FormClose(platform::TObject* Sender, platform::TCloseAction& CloseAction);
  void FormPaint(platform::TObject* Sender);
  void btnShowClick(platform::TObject* Sender);
  void btnHideClick(platform::TObject* Sender);
  void HandleClick(platform::TObject* Sender);
  void chkOnPaintDrawingChange(platform::TObject* Sender);
  void MenuItem1Click(platform::TObject* Sender);
  void MenuItem2Click(platform::TObject* Sender);
  void MenuItem3Click(platform::TObject* Sender);
  void MenuItem4Click(platform::TObject* Sender);

 private:
  std::string IconDir;
  std::string IconFileName;
};

// The one main window, set while the application creates it.
extern TfrmKorvane* frmKorvane;

// The tray image's path, set when the window is created.
extern std::string IconPath;
