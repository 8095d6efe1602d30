// The stored description of the main window: geometry, controls in tab
// order, the shared popup menu, the tray icon with its built-in image, and
// which handler each event runs.
#include "frmtest/frmtest.h"

namespace {

using F = TfrmKorvane;
using platform::TRect;

constexpr platform::ButtonDescription<F> kButtons[] = {
    {"btnShow", &F::btnShow, TRect{208, 72, 136, 33}, "Show TrayIcon", 0, &F::btnShowClick},
    {"btnHide", &F::btnHide, TRect{208, 32, 136, 33}, "Hide TrayIcon", 1, &F::btnHideClick},
    {"btnDisplayMessage", &F::btnDisplayMessage, TRect{208, 120, 136, 33}, "About Lunvesk", 2,
     &F::HandleClick},
};

constexpr platform::CheckBoxDescription<F> kCheckBoxes[] = {
    {"chkOnPaintDrawing", &F::chkOnPaintDrawing, TRect{24, 176, 201, 23},
     "Show myTrayIcon in  frame", 3, false, &F::chkOnPaintDrawingChange},
};

// The names do not follow the display order: MenuItem3 is second.
constexpr platform::MenuItemDescription<F> kMenuItems[] = {
    {"MenuItem1", &F::MenuItem1, "Exit", &F::MenuItem1Click},
    {"MenuItem3", &F::MenuItem3, "HideWnd", &F::MenuItem3Click},
    {"MenuItem2", &F::MenuItem2, "ShowWnd", &F::MenuItem2Click},
    {"MenuItem4", &F::MenuItem4, "About", &F::MenuItem4Click},
};

constexpr platform::PopupMenuDescription<F> kPopupMenus[] = {
    {"PopupMenu", &F::PopupMenu, kMenuItems},
};

constexpr platform::TrayIconDescription<F> kTrayIcons[] = {
    {"SystrayIcon", &F::SystrayIcon, false, "PopupMenu", "TRAYIMAGE"},
};

constexpr platform::FormDescription<F> kDescription = {
    .caption = "TTrayIcon test application",
    .bounds = TRect{1391, 210, 374, 238},
    .position = platform::TPosition::poDesigned,
    .borderStyle = platform::TFormBorderStyle::bsSizeable,
    .windowState = platform::TWindowState::wsNormal,
    .activeControl = "btnShow",
    .contextMenu = "PopupMenu",
    .onCreate = &F::FormCreate,
    .onCloseQuery = &F::FormCloseQuery,
    .onClose = &F::FormClose,
    .onPaint = &F::FormPaint,
    .buttons = kButtons,
    .checkBoxes = kCheckBoxes,
    .popupMenus = kPopupMenus,
    .trayIcons = kTrayIcons,
};

}  // namespace

const platform::FormDescription<TfrmKorvane>& TfrmKorvane::Description() { return kDescription; }
