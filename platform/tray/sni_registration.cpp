#include "platform/tray/sni_registration.h"

#include <cstring>

#include "platform/gtk/signal.h"
#include "platform/tray/sni_host_watch.h"

namespace platform {

namespace {

// The pause before the first registration again; it doubles each time.
constexpr guint kFirstPauseMs = 500;
// Drops in a row that are taken back; one more and the watcher is given up
// on (after 0.5 + 1 + 2 + 4 s of trying).
constexpr int kMaxRetries = 4;
// A drop this long after the one before starts the count afresh.
constexpr gint64 kSettleUs = 30 * G_USEC_PER_SEC;

constexpr const char* kItemsProperty = "RegisteredStatusNotifierItems";

}  // namespace

SniRegistration::SniRegistration(GDBusConnection* itemBus, const char* itemPath,
                                 std::string wellKnownName, std::function<void()> onRefused)
    : bus_(itemBus),
      itemPath_(itemPath),
      wellKnownName_(std::move(wellKnownName)),
      onRefused_(std::move(onRefused)) {
  unregistered_ = gtkx::SignalSubscription(
      bus_, g_dbus_connection_signal_subscribe(
                bus_, kSniWatcherName, kSniWatcherInterface, "StatusNotifierItemUnregistered",
                kSniWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &WatcherSignal, this, nullptr));
  listChanged_ = gtkx::SignalSubscription(
      bus_,
      g_dbus_connection_signal_subscribe(bus_, kSniWatcherName, "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", kSniWatcherPath, kSniWatcherInterface,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &WatcherSignal, this, nullptr));
}

void SniRegistration::Start() {
  retry_.Cancel();
  registered_ = false;
  seenListed_ = false;
  retries_ = 0;
  lastDrop_ = 0;
  Register();
}

void SniRegistration::Register() {
  registered_ = false;
  if (byName_ && !nameOwned_) {
    // Registering follows once the name is ours.
    if (!name_) {
      name_ = gtkx::NameOwnership(g_bus_own_name_on_connection(
          bus_, wellKnownName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &NameAcquired,
          &NameLost, this, nullptr));
    }
    return;
  }
  const char* service = byName_ ? wellKnownName_.c_str() : itemPath_;
  g_dbus_connection_call(bus_, kSniWatcherName, kSniWatcherPath, kSniWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, calling_.Renew(), &Replied, this);
}

void SniRegistration::Replied(GObject* bus, GAsyncResult* result, gpointer self) {
  gtkx::Error error;
  gtkx::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  gtkx::Guarded(0, [&] {
    auto& registration = *static_cast<SniRegistration*>(self);
    if (reply) {
      registration.registered_ = true;
      return 0;
    }
    if (!registration.byName_) {
      // The protocol's own form: the item's bus name.
      registration.byName_ = true;
      registration.Register();
      return 0;
    }
    g_warning("The notification area did not take the tray icon: %s", error.message().c_str());
    registration.Dropped();
    return 0;
  });
}

void SniRegistration::NameAcquired(GDBusConnection*, const gchar*, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& registration = *static_cast<SniRegistration*>(self);
    registration.nameOwned_ = true;
    registration.Register();
    return 0;
  });
}

// Another program holds the name, or the bus is closing.
void SniRegistration::NameLost(GDBusConnection*, const gchar*, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& registration = *static_cast<SniRegistration*>(self);
    registration.nameOwned_ = false;
    registration.name_.reset();
    registration.calling_.Cancel();
    registration.Dropped();
    return 0;
  });
}

void SniRegistration::WatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* parameters, gpointer self) {
  gtkx::Guarded(0, [&] {
    auto& registration = *static_cast<SniRegistration*>(self);
    if (std::strcmp(signal, "StatusNotifierItemUnregistered") == 0) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return 0;
      const gchar* entry = nullptr;
      g_variant_get(parameters, "(&s)", &entry);
      if (registration.registered_ && registration.Names(entry)) registration.Dropped();
      return 0;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return 0;
    gtkx::Variant changed(g_variant_get_child_value(parameters, 1));
    gtkx::Variant entries(
        g_variant_lookup_value(changed.get(), kItemsProperty, G_VARIANT_TYPE_STRING_ARRAY));
    if (entries) registration.ItemsListed(entries.get());
    return 0;
  });
}

// Watchers list items in forms of their own ("name", "name/path",
// "name@path"); a list counts as leaving the item out only once one of its
// lists has been seen to hold it.
void SniRegistration::ItemsListed(GVariant* entries) {
  if (!registered_) return;
  bool listed = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, entries);
  const gchar* entry = nullptr;
  while (g_variant_iter_next(&iter, "&s", &entry)) listed = listed || Names(entry);
  if (listed) {
    seenListed_ = true;
  } else if (seenListed_) {
    Dropped();
  }
}

bool SniRegistration::Names(const char* entry) const {
  const std::string name(entry, std::strcspn(entry, "/@"));
  return name == g_dbus_connection_get_unique_name(bus_) || (nameOwned_ && name == wellKnownName_);
}

void SniRegistration::Dropped() {
  registered_ = false;
  seenListed_ = false;
  const gint64 now = g_get_monotonic_time();
  if (now - lastDrop_ > kSettleUs) retries_ = 0;
  lastDrop_ = now;
  if (retries_ >= kMaxRetries) {
    g_warning("The notification area keeps dropping the tray icon; giving up on it");
    // May destroy this object: nothing here is touched afterwards.
    const auto refused = onRefused_;
    refused();
    return;
  }
  retry_.Start(kFirstPauseMs << retries_, [this] { Register(); });
  ++retries_;
}

}  // namespace platform
