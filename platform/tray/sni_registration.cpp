/*
 * Runs a small state machine around one asynchronous call to the watcher. Start clears the counts
 * and registers; the reply, the watcher's signals and the name callbacks then decide whether the
 * item stands, is tried again after a pause, or is given up. Losses and final refusals all end in
 * Dropped, which either schedules Register or reports the refusal. The flag registered_ ties it
 * together: signals count as a drop only while it is set.
 */
#include "platform/tray/sni_registration.h"

#include <cstring>
#include <vector>

#include "platform/gtkx/async_reply.h"
#include "platform/gtkx/boundary.h"
#include "platform/tray/sni_host_watch.h"

namespace platform::tray {

namespace {

// A drop more than this after the one before starts the count afresh.
constexpr gint64 kSettleMs = 30 * 1000;

constexpr const char* kItemsProperty = "RegisteredStatusNotifierItems";

// The first pause, doubling for each drop taken back.
std::vector<guint> DropPauses(guint firstPauseMs) {
  // With a first pause of 500 ms the shifts give 500, 1000, 2000 and 4000.
  std::vector<guint> pauses;
  pauses.reserve(kSniMaxRetries);
  for (int i = 0; i < kSniMaxRetries; ++i) pauses.push_back(firstPauseMs << i);
  return pauses;
}

// Monotonic time, so that setting the system clock neither stretches nor ends a run of drops.
gint64 NowMs() { return g_get_monotonic_time() / 1000; }

}  // namespace

SniRegistration::SniRegistration(GDBusConnection* itemBus, const char* itemPath,
                                 std::string wellKnownName, std::function<void()> onRefused,
                                 guint firstPauseMs)
    : bus_(itemBus),
      itemPath_(itemPath),
      wellKnownName_(std::move(wellKnownName)),
      onRefused_(std::move(onRefused)),
      drops_(DropPauses(firstPauseMs), kSettleMs),
      notReady_(SniNotReadyPauses()) {
  // One handler serves both subscriptions and tells them apart by signal name. For
  // PropertiesChanged the extra argument filters on the signal's first argument, the interface
  // whose properties changed.
  constexpr auto watcherSignal = gtkx::Thunk<&SniRegistration::WatcherSignal>;
  unregistered_ = gtkx::SignalSubscription(
      bus_, g_dbus_connection_signal_subscribe(
                bus_, kSniWatcherName, kSniWatcherInterface, "StatusNotifierItemUnregistered",
                kSniWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, watcherSignal, this, nullptr));
  listChanged_ = gtkx::SignalSubscription(
      bus_,
      g_dbus_connection_signal_subscribe(bus_, kSniWatcherName, "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", kSniWatcherPath, kSniWatcherInterface,
                                         G_DBUS_SIGNAL_FLAGS_NONE, watcherSignal, this, nullptr));
}

void SniRegistration::Start() {
  // A retry left from before would otherwise register a second time.
  retry_.Cancel();
  registered_ = false;
  seenListed_ = false;
  drops_.Reset();
  notReady_.Reset();
  Register();
}

void SniRegistration::Register() {
  // Until the new reply comes, signals about the earlier registration are ignored.
  registered_ = false;
  if (byName_ && !nameOwned_) {
    // Registering follows once the name is ours.
    if (!name_) {
      // Without queueing, a name held elsewhere is reported through NameLost at once instead of
      // leaving the item waiting. While name_ is set and the name not yet ours, a further Register
      // just returns.
      name_ = gtkx::NameOwnership(
          bus_, g_bus_own_name_on_connection(
                    bus_, wellKnownName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                    gtkx::Thunk<&SniRegistration::NameAcquired>,
                    gtkx::Thunk<&SniRegistration::NameLost>, this, nullptr));
    }
    return;
  }
  const char* service = byName_ ? wellKnownName_.c_str() : itemPath_;
  g_dbus_connection_call(bus_, kSniWatcherName, kSniWatcherPath, kSniWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, calling_.Renew(),
                         gtkx::ReplyThunk<gtkx::FinishCall, &SniRegistration::Replied>, this);
}

void SniRegistration::Replied(gtkx::Variant reply, const gtkx::Error& error) {
  if (reply) {
    registered_ = true;
    notReady_.Reset();
    return;
  }
  if (SniWatcherNotReady(error)) {
    // No pause comes back once the not-ready pauses are used up. Until then these waits leave
    // drops_ untouched.
    if (const auto pause = notReady_.Struck(NowMs())) {
      retry_.StartTimeout(*pause, [this] { Register(); });
      return;
    }
    // Not ready for so long counts as a drop.
    g_warning("The notification area does not answer: %s", error.message().c_str());
    notReady_.Reset();
    Dropped();
    return;
  }
  if (!byName_) {
    // The protocol's own form: the item's bus name.
    byName_ = true;
    // The second try is immediate and not counted as a drop. It cannot loop: byName_ is never
    // cleared, so the next refusal goes on to Dropped.
    Register();
    return;
  }
  g_warning("The notification area did not take the tray icon: %s", error.message().c_str());
  Dropped();
}

void SniRegistration::NameAcquired(GDBusConnection*, const gchar*) {
  // Must be set before Register, which would otherwise return to wait for the name.
  nameOwned_ = true;
  Register();
}

// Another program holds the name, or the bus is closing.
void SniRegistration::NameLost(GDBusConnection*, const gchar*) {
  nameOwned_ = false;
  // Register asks for the name only when name_ is empty; left set, it would make each retry wait
  // for a callback that may not come.
  name_.reset();
  calling_.Cancel();
  Dropped();
}

void SniRegistration::WatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* parameters) {
  if (std::strcmp(signal, "StatusNotifierItemUnregistered") == 0) {
    // GDBus does not check incoming signals against an interface description, so the type is
    // tested before unpacking. The entry is borrowed from parameters.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    const gchar* entry = nullptr;
    g_variant_get(parameters, "(&s)", &entry);
    if (registered_ && Names(entry)) Dropped();
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  gtkx::Variant changed(g_variant_get_child_value(parameters, 1));
  gtkx::Variant entries(
      g_variant_lookup_value(changed.get(), kItemsProperty, G_VARIANT_TYPE_STRING_ARRAY));
  if (entries) ItemsListed(entries.get());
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
  // Cuts at the first separator, or keeps the whole entry: ":1.42/StatusNotifierItem" gives
  // ":1.42". Comparing whole names keeps ":1.4" from matching ":1.42".
  const std::string name(entry, std::strcspn(entry, "/@"));
  return name == g_dbus_connection_get_unique_name(bus_) || (nameOwned_ && name == wellKnownName_);
}

void SniRegistration::Dropped() {
  // Cleared first, so a watcher that reports one loss both by signal and by list is counted once.
  // Since the object may be gone on return, callers make this their last step.
  registered_ = false;
  seenListed_ = false;
  const auto pause = drops_.Struck(NowMs());
  if (!pause) {
    g_warning("The notification area keeps dropping the tray icon; giving up on it");
    // May destroy this object: nothing here is touched afterwards.
    const auto refused = onRefused_;
    // Called through the local copy, as onRefused_ itself may be destroyed while it runs.
    refused();
    return;
  }
  retry_.StartTimeout(*pause, [this] { Register(); });
}

}  // namespace platform::tray
