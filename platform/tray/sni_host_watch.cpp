/*
 * Three signal subscriptions and a name watch keep the watcher's presence and its host flag
 * current, and onChange_ tells the owner. Appeared and Vanished set the presence; WatcherSignal
 * and HostNameChanged take the flag from the signal itself or call ReadHostFlag, whose reply
 * arrives later in HostFlagRead. Both ways end in SetHostRegistered. Fresher news cancels the read
 * or retry still under way, so that an older answer cannot overwrite it.
 */
#include "platform/tray/sni_host_watch.h"

#include <cstring>
#include <utility>

#include "platform/gtkx/async_reply.h"
#include "platform/gtkx/boundary.h"

namespace platform::tray {

namespace {

constexpr const char* kHostFlag = "IsStatusNotifierHostRegistered";

// GLib's monotonic clock counts microseconds, Backoff milliseconds; being steady, it keeps changes
// of the system time out of the settling rule.
gint64 NowMs() { return g_get_monotonic_time() / 1000; }

}  // namespace

bool SniWatcherNotReady(const gtkx::Error& error) {
  static constexpr GDBusError kNotReady[] = {
      G_DBUS_ERROR_UNKNOWN_OBJECT,  G_DBUS_ERROR_UNKNOWN_METHOD,    G_DBUS_ERROR_UNKNOWN_INTERFACE,
      G_DBUS_ERROR_NO_REPLY,        G_DBUS_ERROR_TIMEOUT,           G_DBUS_ERROR_TIMED_OUT,
      G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
  };
  for (const GDBusError code : kNotReady) {
    if (error.Matches(G_DBUS_ERROR, code)) return true;
  }
  // A call whose local time limit runs out fails with GIO's own code, not a D-Bus one.
  return error.Matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

std::vector<guint> SniNotReadyPauses() { return {100, 200, 400, 800, 1600}; }

SniHostWatch::SniHostWatch(GDBusConnection* bus, std::function<void()> onChange,
                           std::vector<guint> notReadyPausesMs)
    : bus_(bus), onChange_(std::move(onChange)), notReady_(std::move(notReadyPausesMs)) {
  constexpr auto watcherSignal = gtkx::Thunk<&SniHostWatch::WatcherSignal>;
  hostSignals_ = gtkx::SignalSubscription(
      bus, g_dbus_connection_signal_subscribe(bus, kSniWatcherName, kSniWatcherInterface, nullptr,
                                              kSniWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              watcherSignal, this, nullptr));
  // The match on the first argument, the interface whose properties changed, keeps out changes of
  // other interfaces on the same object.
  propertiesChanged_ = gtkx::SignalSubscription(
      bus,
      g_dbus_connection_signal_subscribe(bus, kSniWatcherName, "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", kSniWatcherPath, kSniWatcherInterface,
                                         G_DBUS_SIGNAL_FLAGS_NONE, watcherSignal, this, nullptr));
  // Hosts own names like org.kde.StatusNotifierHost-<pid>; the match asks
  // the bus only for names under org.kde.
  hostNames_ = gtkx::SignalSubscription(
      bus, g_dbus_connection_signal_subscribe(
               bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
               "/org/freedesktop/DBus", "org.kde", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
               gtkx::Thunk<&SniHostWatch::HostNameChanged>, this, nullptr));
  // GLib also reports the name's state at the start, through one of these two callbacks, so a
  // watcher already running is noticed.
  watch_ = gtkx::NameWatch(
      bus, g_bus_watch_name_on_connection(bus, kSniWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          gtkx::Thunk<&SniHostWatch::Appeared>,
                                          gtkx::Thunk<&SniHostWatch::Vanished>, this, nullptr));
}

// GLib reports a name passing straight from one owner to another as its
// vanishing and its appearing, back to back, before the loop runs anything
// else: a vanishing still untold then is a watcher taking over.
void SniHostWatch::Appeared(GDBusConnection*, const gchar*, const gchar*) {
  // Read before the cancel below clears it. If the old watcher had a host, the flag goes back to
  // true here and the owner is never told of the gap.
  const bool tookOver = vanishing_.Pending();
  vanishing_.Cancel();
  watcherPresent_ = true;
  ++generation_;
  hostRegistered_ = tookOver && hostBeforeVanishing_;
  ReadHostFlag();
  onChange_();
}

void SniHostWatch::Vanished(GDBusConnection*, const gchar*) {
  // A reply or retry meant for the watcher that left must not set the flag afterwards.
  reading_.Cancel();
  askAgain_.Cancel();
  const bool first = !std::exchange(answered_, true);
  // The first answer of a fresh watch may be "not there": news only as the
  // first answer.
  if (!watcherPresent_) {
    if (first) onChange_();
    return;
  }
  watcherPresent_ = false;
  hostBeforeVanishing_ = hostRegistered_;
  hostRegistered_ = false;
  // The fields have changed already; only the telling waits, so that an Appeared right behind can
  // call it off.
  vanishing_.StartIdle(G_PRIORITY_DEFAULT, [this] { onChange_(); });
}

namespace {

bool Mentions(GVariant* names, const char* name) {
  gsize count = 0;
  // Only the array is newly allocated; the strings in it still belong to names.
  const gtkx::Memory<const gchar*> list(g_variant_get_strv(names, &count));
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(list.get()[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

void SniHostWatch::WatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters) {
  if (!watcherPresent_) return;
  if (std::strcmp(signal, "PropertiesChanged") == 0) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    gtkx::Variant changed(g_variant_get_child_value(parameters, 1));
    gboolean registered = FALSE;
    // The signal carries the new value, so no read is needed, and one already under way could
    // bring back an older value.
    if (g_variant_lookup(changed.get(), kHostFlag, "b", &registered)) {
      reading_.Cancel();
      askAgain_.Cancel();
      SetHostRegistered(registered);
      return;
    }
    // An invalidated property is named without its value, which therefore has to be fetched.
    gtkx::Variant invalidated(g_variant_get_child_value(parameters, 2));
    if (Mentions(invalidated.get(), kHostFlag)) ReadHostFlag();
  } else if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
             std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
    // One host leaving may leave others: the watcher knows.
    ReadHostFlag();
  }
}

void SniHostWatch::HostNameChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters) {
  if (!watcherPresent_) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  // The name is borrowed from parameters, not copied. The old and new owners are not looked at, so
  // a host's coming and going both lead to a read.
  g_variant_get_child(parameters, 0, "&s", &name);
  if (g_str_has_prefix(name, "org.kde.StatusNotifierHost")) ReadHostFlag();
}

void SniHostWatch::ReadHostFlag() {
  // Only news starts the pauses afresh. After 100 and 200 have been used, a hint makes the next
  // pause 100, while the retry timer, which calls AskForHostFlag directly, goes on to 400.
  notReady_.Reset();
  AskForHostFlag();
}

void SniHostWatch::AskForHostFlag() {
  askAgain_.Cancel();
  g_dbus_connection_call(bus_, kSniWatcherName, kSniWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kSniWatcherInterface, kHostFlag),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, reading_.Renew(),
                         gtkx::ReplyThunk<gtkx::FinishCall, &SniHostWatch::HostFlagRead>, this);
}

// A newer read cancels this one, and so does the watch's end.
void SniHostWatch::HostFlagRead(gtkx::Variant reply, const gtkx::Error& error) {
  if (!reply && SniWatcherNotReady(error)) {
    // Five quick not-ready answers use up the default pauses, 3.1 s in all; the sixth falls
    // through and counts as no host.
    if (const auto pause = notReady_.Struck(NowMs())) {
      askAgain_.StartTimeout(*pause, [this] { AskForHostFlag(); });
      return;
    }
  }
  // Stays false for any other error and for a value that is not a boolean. Get wraps the value in
  // a variant inside a tuple, hence the two steps of unpacking.
  bool registered = false;
  if (reply) {
    gtkx::Variant boxed(g_variant_get_child_value(reply.get(), 0));
    gtkx::Variant value(g_variant_get_variant(boxed.get()));
    registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value.get());
  }
  SetHostRegistered(registered);
}

void SniHostWatch::SetHostRegistered(bool registered) {
  // An unchanged flag is passed over, except as the first answer: a first "no host" equals the
  // initial false, yet it turns Answered() true and has to be told.
  if (registered == hostRegistered_ && answered_) return;
  answered_ = true;
  hostRegistered_ = registered;
  onChange_();
}

}  // namespace platform::tray
