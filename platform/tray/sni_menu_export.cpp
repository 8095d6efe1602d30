#include "platform/tray/sni_menu_export.h"

#include <string>
#include <utility>

#include "platform/gtkx/boundary.h"

namespace platform::tray {

namespace {

// dbusmenu marks a mnemonic as GTK does, with an underscore; a label that
// has none doubles each underscore it shows.
std::string ExportedLabel(const char* label, bool mnemonic) {
  if (mnemonic) return label;
  std::string exported;
  for (const char* c = label; *c != '\0'; ++c) {
    if (*c == '_') exported += '_';
    exported += *c;
  }
  return exported;
}

}  // namespace

SniMenuExport::SniMenuExport(GtkWidget* menu, const char* path,
                             std::function<UserRequest(guint32)> requestFor)
    : menu_(gtkx::Object<GtkWidget>::Share(menu)),
      requestFor_(std::move(requestFor)),
      server_(gtkx::Object<DbusmenuServer>::Adopt(dbusmenu_server_new(path))) {
  ExportItems();
  added_ = gtkx::Connect<void, GtkWidget*>(menu, "add", [this](GtkWidget*) { ExportItems(); });
  removed_ = gtkx::Connect<void, GtkWidget*>(menu, "remove", [this](GtkWidget*) { ExportItems(); });
}

// A new root for the whole menu: the server tells hosts the layout changed.
void SniMenuExport::ExportItems() {
  entries_.clear();
  root_ = gtkx::Object<DbusmenuMenuitem>::Adopt(dbusmenu_menuitem_new());
  gtk_container_foreach(GTK_CONTAINER(menu_.get()), gtkx::Thunk<&SniMenuExport::ExportItem>, this);
  dbusmenu_server_set_root(server_.get(), root_.get());
}

void SniMenuExport::ExportItem(GtkWidget* widget) {
  Entry& entry = entries_.emplace_back();
  entry.widget = gtkx::Object<GtkWidget>::Share(widget);
  entry.item = gtkx::Object<DbusmenuMenuitem>::Adopt(dbusmenu_menuitem_new());
  DbusmenuMenuitem* item = entry.item.get();
  Describe(widget, item);
  dbusmenu_menuitem_child_append(root_.get(), item);
  entry.changed = gtkx::Connect<void, GParamSpec*>(
      widget, "notify", [widget, item](GParamSpec*) { Describe(widget, item); });
  // The event's own handling is left out: the choice is made here, with the
  // request current.
  entry.clicked = gtkx::Connect<gboolean, const gchar*, GVariant*, guint>(
      item, "event::" DBUSMENU_MENUITEM_EVENT_ACTIVATED,
      [this, widget](const gchar*, GVariant*, guint timestamp) -> gboolean {
        const UserRequestScope scope(requestFor_(timestamp));
        gtk_menu_item_activate(GTK_MENU_ITEM(widget));
        return TRUE;
      });
}

// Only what changed goes out: the server sends the properties that differ.
void SniMenuExport::Describe(GtkWidget* widget, DbusmenuMenuitem* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  } else if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) {
    const bool mnemonic = gtk_menu_item_get_use_underline(GTK_MENU_ITEM(widget));
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   ExportedLabel(label, mnemonic).c_str());
  }
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                      gtk_widget_get_sensitive(widget));
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                      gtk_widget_get_visible(widget));
}

}  // namespace platform::tray
