// Owner types for what GIO hands out: D-Bus interface descriptions, name
// ownerships and watches, exported objects, signal subscriptions, and the
// cancellables that abandon an asynchronous call.
// Each gives its resource back exactly once when it dies; after that GDBus
// calls none of the callbacks that came with it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/gtkx/owned.h"

namespace platform::gtkx {

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

using NodeInfo = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

// A numeric handle that a release function gives back, for the GDBus
// functions that hand out guint ids.
template <void (*Release)(guint)>
class BusId {
 public:
  BusId() = default;
  explicit BusId(guint id) : id_(id) {}
  BusId(BusId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  BusId& operator=(BusId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~BusId() { reset(); }
  void reset() {
    if (id_ != 0) Release(std::exchange(id_, 0));
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

using NameOwnership = BusId<g_bus_unown_name>;
using NameWatch = BusId<g_bus_unwatch_name>;

// The same for ids that belong to one connection, which it keeps alive.
template <gboolean (*Release)(GDBusConnection*, guint)>
using ConnectionId = InstanceId<GDBusConnection, guint, Release>;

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
