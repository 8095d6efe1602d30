// The tray route to a StatusNotifierItem host (a panel that shows items
// published on the session bus). While visible the item owns the bus name
// org.kde.StatusNotifierItem-<pid>-<n>, exports the item and its menu
// (com.canonical.dbusmenu) and is registered with the watcher; hidden, it
// drops the name and the host lets it go. The image travels as pixels.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <string>

#include "platform/gtk/owned.h"
#include "platform/tray/dbus_owned.h"
#include "platform/tray/sni_host_watch.h"
#include "platform/tray/tray_route.h"

namespace platform {

class SniRoute : public TrayRoute {
 public:
  // bus is the session bus; onAreaChange runs whenever AreaPresent() may
  // have changed.
  SniRoute(TrayRouteEvents& events, GDBusConnection* bus, std::function<void()> onAreaChange);
  ~SniRoute() override;
  SniRoute(const SniRoute&) = delete;
  SniRoute& operator=(const SniRoute&) = delete;

  void SetVisible(bool visible) override;
  void SetHint(const std::string& hint) override;
  void SetImage(GdkPixbuf* pixbuf) override;
  void SetMenu(GtkWidget* menu) override;
  // A watcher with a registered host is on the bus.
  bool AreaPresent() const override { return hosts_.HostPresent(); }

  const std::string& BusName() const { return busName_; }

 private:
  static void MethodCalled(GDBusConnection* bus, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* PropertyRead(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* property, GError** error,
                                gpointer self);
  static void NameAcquired(GDBusConnection* bus, const gchar* name, gpointer self);
  static void Registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void PlaceMenu(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn, gpointer self);

  void Publish();
  void Withdraw();
  void RegisterWithWatcher();
  void ExportMenu();
  void Emit(const char* signal, GVariant* parameters);
  void HostsChanged();
  GVariant* Property(const char* name, GError** error) const;

  TrayRouteEvents& events_;
  gtkx::Object<GDBusConnection> bus_;  // owns a reference
  std::function<void()> onAreaChange_;
  const std::string busName_;
  const std::string menuPath_;
  bool visible_ = false;
  bool nameOwned_ = false;
  unsigned registeredWith_ = 0;  // the watcher generation told of the item
  std::string hint_;
  gtkx::Variant pixmaps_;       // a(iiay), the image and a smaller copy
  GtkWidget* menu_ = nullptr;   // not owned
  gint menuX_ = 0, menuY_ = 0;  // where the host asked for the menu
  gtkx::Object<DbusmenuServer> menuServer_;
  gtkx::Cancellable registering_;
  gtkx::ObjectRegistration item_;
  gtkx::NameOwnership name_;
  SniHostWatch hosts_;
};

}  // namespace platform
