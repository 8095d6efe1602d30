#include "platform/tray/sni_host_watch.h"

#include <cstring>

#include "platform/gtk/signal.h"

namespace platform {

namespace {

constexpr const char* kHostFlag = "IsStatusNotifierHostRegistered";

}  // namespace

SniHostWatch::SniHostWatch(GDBusConnection* bus, std::function<void()> onChange)
    : bus_(bus), onChange_(std::move(onChange)) {
  hostSignals_ = gtkx::SignalSubscription(
      bus, g_dbus_connection_signal_subscribe(bus, kSniWatcherName, kSniWatcherInterface, nullptr,
                                              kSniWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              &WatcherSignal, this, nullptr));
  propertiesChanged_ = gtkx::SignalSubscription(
      bus,
      g_dbus_connection_signal_subscribe(bus, kSniWatcherName, "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", kSniWatcherPath, kSniWatcherInterface,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &WatcherSignal, this, nullptr));
  // Hosts own names like org.kde.StatusNotifierHost-<pid>; the match asks
  // the bus only for names under org.kde.
  hostNames_ = gtkx::SignalSubscription(
      bus, g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                              "NameOwnerChanged", "/org/freedesktop/DBus",
                                              "org.kde", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
                                              &HostNameChanged, this, nullptr));
  watch_ = gtkx::NameWatch(g_bus_watch_name_on_connection(
      bus, kSniWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Appeared, &Vanished, this, nullptr));
}

void SniHostWatch::Appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& watch = *static_cast<SniHostWatch*>(self);
    watch.watcherPresent_ = true;
    ++watch.generation_;
    watch.hostRegistered_ = false;
    watch.ReadHostFlag();
    watch.onChange_();
    return 0;
  });
}

void SniHostWatch::Vanished(GDBusConnection*, const gchar*, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& watch = *static_cast<SniHostWatch*>(self);
    watch.reading_.Cancel();
    // The first answer of a fresh watch may be "not there": only a change
    // is news.
    if (!watch.watcherPresent_) return 0;
    watch.watcherPresent_ = false;
    watch.hostRegistered_ = false;
    watch.onChange_();
    return 0;
  });
}

void SniHostWatch::WatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& watch = *static_cast<SniHostWatch*>(self);
    if (!watch.watcherPresent_) return 0;
    if (std::strcmp(signal, "PropertiesChanged") == 0) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return 0;
      gtkx::Variant changed(g_variant_get_child_value(parameters, 1));
      gboolean registered = FALSE;
      if (g_variant_lookup(changed.get(), kHostFlag, "b", &registered)) {
        watch.reading_.Cancel();
        watch.SetHostRegistered(registered);
        return 0;
      }
      gtkx::Variant invalidated(g_variant_get_child_value(parameters, 2));
      gsize count = 0;
      const gchar** names = g_variant_get_strv(invalidated.get(), &count);
      bool mentioned = false;
      for (gsize i = 0; i < count; ++i)
        mentioned = mentioned || std::strcmp(names[i], kHostFlag) == 0;
      g_free(names);
      if (mentioned) watch.ReadHostFlag();
    } else if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
               std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
      // One host leaving may leave others: the watcher knows.
      watch.ReadHostFlag();
    }
    return 0;
  });
}

void SniHostWatch::HostNameChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& watch = *static_cast<SniHostWatch*>(self);
    if (!watch.watcherPresent_) return 0;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return 0;
    const gchar* name = nullptr;
    g_variant_get_child(parameters, 0, "&s", &name);
    if (g_str_has_prefix(name, "org.kde.StatusNotifierHost")) watch.ReadHostFlag();
    return 0;
  });
}

void SniHostWatch::ReadHostFlag() {
  g_dbus_connection_call(bus_, kSniWatcherName, kSniWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kSniWatcherInterface, kHostFlag),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, reading_.Renew(),
                         &HostFlagRead, this);
}

void SniHostWatch::HostFlagRead(GObject* bus, GAsyncResult* result, gpointer self) {
  gtkx::Error error;
  gtkx::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // Cancelled: the watch is gone or a newer read is on its way.
  if (g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  gtkx::Guarded(0, [&] {
    auto& watch = *static_cast<SniHostWatch*>(self);
    bool registered = false;
    if (reply) {
      gtkx::Variant boxed(g_variant_get_child_value(reply.get(), 0));
      gtkx::Variant value(g_variant_get_variant(boxed.get()));
      registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                   g_variant_get_boolean(value.get());
    }
    // A watcher that cannot answer counts as one without a host.
    watch.SetHostRegistered(registered);
    return 0;
  });
}

void SniHostWatch::SetHostRegistered(bool registered) {
  if (registered == hostRegistered_) return;
  hostRegistered_ = registered;
  onChange_();
}

}  // namespace platform
