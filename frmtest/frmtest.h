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

using platform::TButton;
using platform::TCheckBox;
using platform::TCloseAction;
using platform::TForm;
using platform::TMenuItem;
using platform::TObject;
using platform::TPopupMenu;
using platform::TTrayIcon;

class TfrmKorvane : public TForm {
 public:
  // The stored description that builds this window.
  static const platform::FormDescription<TfrmKorvane>& Description();

  // Components, all owned by the form.
  TButton* btnShow = nullptr;
  TButton* btnHide = nullptr;
  TButton* btnDisplayMessage = nullptr;
  TCheckBox* chkOnPaintDrawing = nullptr;
  TMenuItem* MenuItem1 = nullptr;
  TMenuItem* MenuItem2 = nullptr;
  TMenuItem* MenuItem3 = nullptr;
  TMenuItem* MenuItem4 = nullptr;
  TPopupMenu* PopupMenu = nullptr;
  TTrayIcon* SystrayIcon = nullptr;

  void FormCreate(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormClose(TObject* Sender, TCloseAction& CloseAction);
  void FormPaint(TObject* Sender);
  void btnShowClick(TObject* Sender);
  void btnHideClick(TObject* Sender);
  void HandleClick(TObject* Sender);
  void chkOnPaintDrawingChange(TObject* Sender);
  void MenuItem1Click(TObject* Sender);
  void MenuItem2Click(TObject* Sender);
  void MenuItem3Click(TObject* Sender);
  void MenuItem4Click(TObject* Sender);

 private:
  std::string IconDir;
  std::string IconFileName;
};

// The one main window, set while the application creates it.
extern TfrmKorvane* frmKorvane;

// The tray image's path, set when the window is created.
extern std::string IconPath;
