#include "frmtest/frmtest.h"

using platform::Application;

TfrmKorvane* frmKorvane = nullptr;
std::string IconPath;

void TfrmKorvane::FormCreate(TObject* /*Sender*/) {
  IconDir = "";
  IconFileName = "trayicon.ico";
  SystrayIcon->SetHint("my tool tip");
  SystrayIcon->OnClick = platform::Bind(*this, &TfrmKorvane::HandleClick);
  SystrayIcon->SetPopUpMenu(PopupMenu);
  IconPath = IconDir + IconFileName;
}

void TfrmKorvane::FormCloseQuery(TObject* /*Sender*/, bool& CanClose) {
  CanClose = platform::MessageDlg("Are you sure to quit? ", platform::TMsgDlgType::mtConfirmation,
                                  platform::mbYes | platform::mbNo | platform::mbCancel,
                                  0) == platform::TModalResult::mrYes;
}

void TfrmKorvane::FormClose(TObject* /*Sender*/, platform::TCloseAction& /*CloseAction*/) {
  SystrayIcon->SetVisible(true);
  frmKorvane->SetVisible(false);
}

void TfrmKorvane::FormPaint(TObject* /*Sender*/) {
  if (!chkOnPaintDrawing->Checked()) return;
  platform::graphics::TIcon icon;  // released on every path when the paint ends
  SystrayIcon->SetHint(IconPath);
  icon.LoadFromFile(IconDir + "laza.ico");
  Canvas().Draw(0, 0, icon);
}

void TfrmKorvane::btnShowClick(TObject* /*Sender*/) {
  SystrayIcon->Icon().LoadFromFile(IconPath);
  SystrayIcon->SetVisible(true);
}

void TfrmKorvane::btnHideClick(TObject* /*Sender*/) { SystrayIcon->SetVisible(false); }

void TfrmKorvane::HandleClick(TObject* /*Sender*/) {
  if (frmKorvane->Visible()) {
    Application->MessageBox(IconDir + IconFileName, "关于Korvane", platform::mbOK);
  } else {
    frmKorvane->SetVisible(true);
    frmKorvane->Show();
  }
}

void TfrmKorvane::chkOnPaintDrawingChange(TObject* /*Sender*/) { Invalidate(); }

void TfrmKorvane::MenuItem1Click(TObject* /*Sender*/) { Close(); }

void TfrmKorvane::MenuItem2Click(TObject* /*Sender*/) { Show(); }

void TfrmKorvane::MenuItem3Click(TObject* /*Sender*/) {
  SystrayIcon->SetVisible(true);
  // Without a notification area a hidden window could not be brought back:
  // it is minimised instead, and stays reachable from the window manager.
  // The first Show has only just asked the desktop for one.
  SystrayIcon->WhenAreaKnown([this] {
    if (SystrayIcon->NotificationAreaPresent()) {
      Hide();
    } else {
      Minimize();
    }
  });
}

void TfrmKorvane::MenuItem4Click(TObject* /*Sender*/) {
  frmKorvane->SetVisible(true);
  frmKorvane->Show();
  Application->MessageBox(IconPath, "TrayIcon-About", platform::mbOK);
}
