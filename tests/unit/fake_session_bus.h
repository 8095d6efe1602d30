// A session bus of the tests' own: a private D-Bus server that answers what
// a bus daemon answers (Hello, matches, the watcher's owner) and is a
// StatusNotifierWatcher with one host registered. Every connection to it
// gets a unique name; the watcher can drop an item, start anew, leave, be
// slow to serve and say it has no host; the bus can go. It hears every
// signal a connection sends, and calls a connection's objects as a host
// would.
#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"
#include "platform/tray/sni_host_watch.h"

namespace traytest {

inline constexpr const char* kFakeBusXml = R"xml(<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello"><arg type="s" direction="out"/></method>
    <method name="AddMatch"><arg type="s" direction="in"/></method>
    <method name="RemoveMatch"><arg type="s" direction="in"/></method>
    <method name="GetNameOwner">
      <arg type="s" direction="in"/><arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)xml";

// Runs the loop until done() or the time is up; says whether done() came.
template <typename Done>
inline bool RunUntil(Done done, guint timeoutMs = 5000) {
  bool late = false;
  platform::gtkx::OneShot timer;
  timer.StartTimeout(timeoutMs, [&late] { late = true; });
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  return done();
}

class FakeBus {
 public:
  FakeBus() : node_(g_dbus_node_info_new_for_xml(kFakeBusXml, nullptr)) {
    const platform::gtkx::String guid(g_dbus_generate_guid());
    const platform::gtkx::String address(g_strdup_printf("unix:tmpdir=%s", g_get_tmp_dir()));
    server_ = platform::gtkx::Object<GDBusServer>::Adopt(
        g_dbus_server_new_sync(address.get(), G_DBUS_SERVER_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS,
                               guid.get(), nullptr, nullptr, nullptr));
    if (!server_) return;
    accepting_ = platform::gtkx::Connect<gboolean, GDBusConnection*>(
        server_.get(), "new-connection", [this](GDBusConnection* connection) -> gboolean {
          Accept(connection);
          return TRUE;
        });
    g_dbus_server_start(server_.get());
  }
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;
  ~FakeBus() {
    for (auto& peer : peers_) g_dbus_connection_close_sync(peer.end.get(), nullptr, nullptr);
    if (server_) g_dbus_server_stop(server_.get());
  }

  const char* Address() const {
    return server_ ? g_dbus_server_get_client_address(server_.get()) : nullptr;
  }

  // A connection to the bus, as the program's g_bus_get gives one.
  platform::gtkx::Object<GDBusConnection> Connect() {
    platform::gtkx::Object<GDBusConnection> connection;
    g_dbus_connection_new_for_address(
        Address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          *static_cast<platform::gtkx::Object<GDBusConnection>*>(data) =
              platform::gtkx::Object<GDBusConnection>::Adopt(
                  g_dbus_connection_new_for_address_finish(result, nullptr));
        },
        &connection);
    RunUntil([&connection] { return bool(connection); });
    return connection;
  }

  // The watcher forgets the last item registered, and says so.
  void DropItem() {
    const Registration& last = registrations.back();
    SendSignal(last.from, platform::tray::kSniWatcherPath, platform::tray::kSniWatcherInterface,
               "StatusNotifierItemUnregistered",
               g_variant_new("(s)", (last.name + last.service).c_str()), watcherOwner_.c_str());
  }

  // Another watcher takes the watcher's name, knowing no items: straight
  // from the one before, or after none.
  void RestartWatcher() { SetWatcherOwner(":1." + std::to_string(++names_)); }

  // The watcher leaves the bus, and no other takes its name.
  void StopWatcher() { SetWatcherOwner(""); }

  // The watcher answers the next `calls` calls to its object (properties
  // read, items registered) as one that has taken its name but not yet
  // served its object does.
  void WatcherNotReadyFor(int calls) { notReadyCalls_ = calls; }
  // The calls the watcher has answered so, in all.
  int notReadyAnswers = 0;

  // Whether the watcher says a host is registered, from now on; it says
  // nothing of the change.
  void SetHostRegistered(bool registered) { hostRegistered_ = registered; }

  // The bus daemon goes: every connection to it closes.
  void CloseConnections() {
    for (auto& peer : peers_) g_dbus_connection_close_sync(peer.end.get(), nullptr, nullptr);
  }

  // The watcher's host flag changes, and the watcher says only that the
  // properties named in invalidated changed, without their values.
  void InvalidateProperties(bool hostRegistered, const std::vector<const char*>& invalidated) {
    hostRegistered_ = hostRegistered;
    for (const auto& peer : peers_) {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
      for (const char* name : invalidated) g_variant_builder_add(&names, "s", name);
      SendSignal(peer.end.get(), platform::tray::kSniWatcherPath, "org.freedesktop.DBus.Properties",
                 "PropertiesChanged",
                 g_variant_new("(s@a{sv}as)", platform::tray::kSniWatcherInterface,
                               g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), &names),
                 watcherOwner_.c_str());
    }
  }

  // Calls method of the object at path on the connection named peer, and
  // waits for the reply: empty on an error.
  platform::gtkx::Variant Call(const std::string& peer, const char* path, const char* interface,
                               const char* method, GVariant* parameters) {
    platform::gtkx::Variant reply;
    bool answered = false;
    struct Waiting {
      platform::gtkx::Variant* reply;
      bool* answered;
    } waiting{&reply, &answered};
    for (const auto& each : peers_) {
      if (each.name != peer) continue;
      g_dbus_connection_call(
          each.end.get(), nullptr, path, interface, method, parameters, nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          [](GObject* end, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Waiting*>(data);
            waiting->reply->reset(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(end), result, nullptr));
            *waiting->answered = true;
          },
          &waiting);
      RunUntil([&answered] { return answered; });
    }
    return reply;
  }

  struct Signal {
    std::string from;  // the sender's unique name
    std::string path;
    std::string name;
    platform::gtkx::Variant body;
  };
  std::vector<Signal> signals;  // every one a connection sent, in order

  // Whether the connection the last item registered from is closed.
  bool LastItemGone() const { return g_dbus_connection_is_closed(registrations.back().from); }

  struct Registration {
    GDBusConnection* from;  // not owned: one of peers_
    std::string name;       // its unique name
    std::string service;    // what it registered
    gint64 at;              // when, on the monotonic clock, in microseconds
  };
  std::vector<Registration> registrations;

 private:
  struct Peer {
    platform::gtkx::Object<GDBusConnection> end;  // owns the bus's end
    std::string name;
    platform::gtkx::ObjectRegistration bus;
    platform::gtkx::ObjectRegistration watcher;
    platform::gtkx::SignalSubscription signals;
  };

  void Accept(GDBusConnection* connection) {
    static const GDBusInterfaceVTable vtable = {
        &FakeBus::Called, &FakeBus::PropertyRead, nullptr, {}};
    Peer& peer = peers_.emplace_back();
    peer.end = platform::gtkx::Object<GDBusConnection>::Share(connection);
    peer.name = ":1." + std::to_string(++names_);
    peer.bus = platform::gtkx::ObjectRegistration(
        connection,
        g_dbus_connection_register_object(connection, "/org/freedesktop/DBus", node_->interfaces[0],
                                          &vtable, this, nullptr, nullptr));
    peer.watcher = platform::gtkx::ObjectRegistration(
        connection,
        g_dbus_connection_register_object(connection, platform::tray::kSniWatcherPath,
                                          node_->interfaces[1], &vtable, this, nullptr, nullptr));
    peer.signals = platform::gtkx::SignalSubscription(
        connection, g_dbus_connection_signal_subscribe(connection, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &FakeBus::Heard, this, nullptr));
  }

  static void Heard(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*,
                    const gchar* signal, GVariant* body, gpointer data) {
    auto* self = static_cast<FakeBus*>(data);
    const Peer* peer = self->PeerOf(connection);
    self->signals.push_back({peer != nullptr ? peer->name : "", path, signal,
                             platform::gtkx::Variant(g_variant_ref(body))});
  }

  const Peer* PeerOf(GDBusConnection* connection) const {
    for (const auto& peer : peers_) {
      if (peer.end.get() == connection) return &peer;
    }
    return nullptr;
  }

  static void Called(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeBus*>(data);
    const std::string name = method;
    const Peer* peer = self->PeerOf(connection);
    if (name == "Hello") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", peer->name.c_str()));
    } else if (name == "GetNameOwner") {
      const gchar* owned = nullptr;
      g_variant_get(parameters, "(&s)", &owned);
      if (std::string(owned) != platform::tray::kSniWatcherName || self->watcherOwner_.empty()) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.NameHasNoOwner", "no owner");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(s)", self->watcherOwner_.c_str()));
    } else if (name == "RegisterStatusNotifierItem") {
      if (self->NotReady(invocation)) return;
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->registrations.push_back({connection, peer->name, service, g_get_monotonic_time()});
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static GVariant* PropertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GError** error, gpointer data) {
    auto* self = static_cast<FakeBus*>(data);
    if (self->notReadyCalls_ > 0) {
      --self->notReadyCalls_;
      ++self->notReadyAnswers;
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "No such object path '%s'",
                  platform::tray::kSniWatcherPath);
      return nullptr;
    }
    return g_variant_new_boolean(self->hostRegistered_);
  }

  // Answers invocation as a watcher whose object is not there yet, if it
  // is not ready.
  bool NotReady(GDBusMethodInvocation* invocation) {
    if (notReadyCalls_ == 0) return false;
    --notReadyCalls_;
    ++notReadyAnswers;
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownObject",
                                               "No such object path '/StatusNotifierWatcher'");
    return true;
  }

  void SetWatcherOwner(std::string owner) {
    const std::string old = std::exchange(watcherOwner_, std::move(owner));
    for (const auto& peer : peers_) {
      SendSignal(peer.end.get(), "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameOwnerChanged",
                 g_variant_new("(sss)", platform::tray::kSniWatcherName, old.c_str(),
                               watcherOwner_.c_str()),
                 "org.freedesktop.DBus");
    }
  }

  static void SendSignal(GDBusConnection* to, const char* path, const char* interface,
                         const char* signal, GVariant* body, const char* sender) {
    auto message = platform::gtkx::Object<GDBusMessage>::Adopt(
        g_dbus_message_new_signal(path, interface, signal));
    g_dbus_message_set_body(message.get(), body);
    g_dbus_message_set_sender(message.get(), sender);
    g_dbus_connection_send_message(to, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
  }

  platform::gtkx::NodeInfo node_;
  platform::gtkx::Object<GDBusServer> server_;  // owns
  platform::gtkx::SignalHandler accepting_;
  std::vector<Peer> peers_;
  unsigned names_ = 1;
  std::string watcherOwner_ = ":1.1";  // empty while no watcher is there
  bool hostRegistered_ = true;
  int notReadyCalls_ = 0;
};

}  // namespace traytest
