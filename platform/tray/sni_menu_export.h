// The tray icon's menu as dbusmenu items, served by libdbusmenu's server at
// a path on the process's session connection (where the library serves).
// Each item of the GtkMenu becomes one exported item, in the menu's order,
// with its label (its mnemonic in dbusmenu's form), whether it is enabled
// and whether it is shown, and follows the widget's changes; an item added
// or removed exports the menu anew, which hosts hear as LayoutUpdated. A
// host's click on an item chooses the GtkMenuItem as a click in the menu
// would, as the user's request that the host's time makes.
#pragma once

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <vector>

#include "platform/gtkx/owned.h"
#include "platform/gtkx/signal.h"
#include "platform/user_request.h"

namespace platform::tray {

class SniMenuExport {
 public:
  // requestFor makes the request for a host's click at the time it gives.
  SniMenuExport(GtkWidget* menu, const char* path, std::function<UserRequest(guint32)> requestFor);
  SniMenuExport(const SniMenuExport&) = delete;
  SniMenuExport& operator=(const SniMenuExport&) = delete;

 private:
  struct Entry {
    gtkx::Object<GtkWidget> widget;  // owns a reference, so that its handlers can go
    gtkx::Object<DbusmenuMenuitem> item;
    gtkx::SignalHandler changed;
    gtkx::SignalHandler clicked;
  };

  void ExportItems();
  void ExportItem(GtkWidget* widget);
  static void Describe(GtkWidget* widget, DbusmenuMenuitem* item);

  gtkx::Object<GtkWidget> menu_;  // owns a reference while its handlers are connected
  std::function<UserRequest(guint32)> requestFor_;
  gtkx::Object<DbusmenuServer> server_;
  gtkx::Object<DbusmenuMenuitem> root_;
  std::vector<Entry> entries_;  // the root's children, in order
  gtkx::SignalHandler added_;
  gtkx::SignalHandler removed_;
};

}  // namespace platform::tray
