// A form's stored description: plain data that a form applies when it is
// built. Handlers are bound through member pointers, so a binding to a
// handler that does not exist fails the build; components are named by
// string where one refers to another, and a name that does not resolve
// fails the start with a message that says which.
#pragma once

#include <span>

#include "platform/component.h"
#include "platform/controls.h"

namespace platform {

class TButton;
class TCheckBox;
class TMenuItem;
class TPopupMenu;
namespace tray {
class TTrayIcon;
}  // namespace tray

enum class TPosition { poDesigned };
enum class TFormBorderStyle { bsSizeable };
enum class TWindowState { wsNormal };

template <class Form>
using NotifyHandler = void (Form::*)(TObject* Sender);
template <class Form>
using CloseQueryHandler = void (Form::*)(TObject* Sender, bool& CanClose);
template <class Form>
using CloseHandler = void (Form::*)(TObject* Sender, TCloseAction& CloseAction);
// The form's field a built component is stored in.
template <class Form, class Component>
using ComponentField = Component* Form::*;

template <class Form>
struct ButtonDescription {
  const char* name;
  ComponentField<Form, TButton> field;
  TRect bounds;
  const char* caption;
  int tabOrder;
  NotifyHandler<Form> onClick;
};

// A check box sizes itself to its caption; bounds give its position and
// the size it was designed at.
template <class Form>
struct CheckBoxDescription {
  const char* name;
  ComponentField<Form, TCheckBox> field;
  TRect bounds;
  const char* caption;
  int tabOrder;
  bool checked;
  NotifyHandler<Form> onChange;
};

template <class Form>
struct MenuItemDescription {
  const char* name;
  ComponentField<Form, TMenuItem> field;
  const char* caption;
  NotifyHandler<Form> onClick;
};

template <class Form>
struct PopupMenuDescription {
  const char* name;
  ComponentField<Form, TPopupMenu> field;
  std::span<const MenuItemDescription<Form>> items;  // top to bottom
};

template <class Form>
struct TrayIconDescription {
  const char* name;
  ComponentField<Form, tray::TTrayIcon> field;
  bool visible;
  const char* popupMenu;     // a menu's name, or null
  const char* iconResource;  // an embedded icon file's name
};

template <class Form>
struct FormDescription {
  const char* caption;
  TRect bounds;  // Left, Top of the client area on screen; client width, height
  TPosition position;
  TFormBorderStyle borderStyle;
  TWindowState windowState;
  const char* activeControl;  // a control's name
  const char* contextMenu;    // a menu's name, or null
  NotifyHandler<Form> onCreate;
  CloseQueryHandler<Form> onCloseQuery;
  CloseHandler<Form> onClose;
  NotifyHandler<Form> onPaint;
  std::span<const ButtonDescription<Form>> buttons;
  std::span<const CheckBoxDescription<Form>> checkBoxes;
  std::span<const PopupMenuDescription<Form>> popupMenus;
  std::span<const TrayIconDescription<Form>> trayIcons;
};

}  // namespace platform
