// Owner types for what GIO hands out: D-Bus interface descriptions, name
// ownerships and watches, exported objects, signal subscriptions, and the
// cancellables that abandon an asynchronous call.
// Each gives its resource back exactly once when it dies; after that GDBus
// calls none of the callbacks that came with it.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/gtkx/owned.h"

namespace platform::gtkx {

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

using NodeInfo = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

// An id that belongs to one connection, which the holder keeps alive.
template <gboolean (*Release)(GDBusConnection*, guint)>
using ConnectionId = InstanceId<GDBusConnection, guint, Release>;

// Release for the ids of name ownerships and watches, which GIO gives back
// by id alone.
template <void (*Release)(guint)>
gboolean ReleaseById(GDBusConnection* /*connection*/, guint id) {
  Release(id);
  return TRUE;
}

using NameOwnership = ConnectionId<ReleaseById<g_bus_unown_name>>;
using NameWatch = ConnectionId<ReleaseById<g_bus_unwatch_name>>;

inline gboolean UnsubscribeSignal(GDBusConnection* connection, guint id) {
  g_dbus_connection_signal_unsubscribe(connection, id);
  return TRUE;
}

using ObjectRegistration = ConnectionId<g_dbus_connection_unregister_object>;
using SignalSubscription = ConnectionId<UnsubscribeSignal>;

// Cancels what it guards when it dies or is renewed, so that the reply to an
// abandoned call finds its receiver gone and touches nothing.
class Cancellable {
 public:
  Cancellable() = default;
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  ~Cancellable() { Cancel(); }
  // Cancels the previous call, if any, and returns a fresh cancellable for
  // the next one.
  GCancellable* Renew() {
    Cancel();
    current_ = Object<GCancellable>::Adopt(g_cancellable_new());
    return current_.get();
  }
  void Cancel() {
    if (current_) g_cancellable_cancel(current_.get());
    current_.reset();
  }
  // The cancellable Renew() last handed out, for further calls that are to
  // end with it; null after Cancel().
  GCancellable* get() const { return current_.get(); }

 private:
  Object<GCancellable> current_;
};

}  // namespace platform::gtkx
