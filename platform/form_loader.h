// Builds a form from its stored description: the window's own settings,
// then the controls, the menus and the tray icons in the form's fields with
// their handlers bound, then the references by name, and last OnCreate.
// This is the one place that knows every kind of component.
#pragma once

#include <memory>

#include "platform/component.h"
#include "platform/controls.h"
#include "platform/form_description.h"
#include "platform/forms.h"
#include "platform/graphics/icon.h"
#include "platform/menus.h"
#include "platform/tray/tray_icon.h"
#include "platform/tray/tray_route.h"

namespace platform {

// Loads the icon file embedded in the executable under name into icon.
// Throws when the executable carries no such resource.
void LoadIconResource(graphics::TIcon& icon, const char* name);

// The route a form's tray icon takes to the desktop: a StatusNotifierItem
// host on the session bus while there is one, an XEmbed tray otherwise.
// services: the form's, which outlive the route.
std::unique_ptr<tray::TrayRoute> DesktopTrayRoute(tray::TrayRouteEvents& events,
                                                  const Services& services);

template <class Form>
void LoadForm(Form& form, const FormDescription<Form>& description) {
  // The form's own members, as the form's friend sees them.
  TForm& base = form;
  base.ApplyWindow(description.caption, description.bounds, description.position,
                   description.borderStyle, description.windowState);

  for (const auto& item : description.buttons) {
    auto& button = base.Add(std::make_unique<TButton>(item.name, item.caption, item.tabOrder));
    base.PlaceControl(button, item.bounds, true);
    if (item.onClick != nullptr) button.OnClick = Bind(form, item.onClick);
    form.*item.field = &button;
  }
  for (const auto& item : description.checkBoxes) {
    auto& box = base.Add(std::make_unique<TCheckBox>(item.name, item.caption, item.tabOrder));
    base.PlaceControl(box, item.bounds, false);
    box.SetChecked(item.checked);
    if (item.onChange != nullptr) box.OnChange = Bind(form, item.onChange);
    form.*item.field = &box;
  }
  for (const auto& menuItem : description.popupMenus) {
    auto& menu = base.Add(std::make_unique<TPopupMenu>(menuItem.name));
    for (const auto& item : menuItem.items) {
      auto& entry = base.Add(std::make_unique<TMenuItem>(item.name, item.caption));
      if (item.onClick != nullptr) entry.OnClick = Bind(form, item.onClick);
      menu.Add(entry);
      form.*item.field = &entry;
    }
    form.*menuItem.field = &menu;
  }
  for (const auto& item : description.trayIcons) {
    auto& icon = base.Add(
        std::make_unique<tray::TTrayIcon>(item.name, [&base](tray::TrayRouteEvents& events) {
          return DesktopTrayRoute(events, base.services_);
        }));
    LoadIconResource(icon.Icon(), item.iconResource);
    if (item.popupMenu != nullptr) {
      icon.SetPopUpMenu(&base.FindRequired<TPopupMenu>(item.popupMenu, "the menu"));
    }
    icon.SetVisible(item.visible);
    form.*item.field = &icon;
  }

  if (description.contextMenu != nullptr) {
    base.SetContextMenu(&base.FindRequired<TPopupMenu>(description.contextMenu, "the menu"));
  }
  base.FinishControls(description.activeControl);

  if (description.onCreate != nullptr) base.OnCreate = Bind(form, description.onCreate);
  if (description.onCloseQuery != nullptr) {
    base.OnCloseQuery = Bind(form, description.onCloseQuery);
  }
  if (description.onClose != nullptr) base.OnClose = Bind(form, description.onClose);
  if (description.onPaint != nullptr) base.OnPaint = Bind(form, description.onPaint);
  Raise(base.OnCreate, &form);
}

}  // namespace platform
