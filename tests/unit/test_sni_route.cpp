// The StatusNotifierItem route under a watcher that keeps dropping the
// item: it serves through four drops, the fifth sends the icon to the XEmbed
// tray with the item taken off the bus, and a watcher that starts anew gets
// the icon back. The bus is a fake, a private D-Bus server that answers what
// a bus daemon and a watcher with one host answer; the XEmbed route is a fake
// too.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"
#include "platform/tray/sni_host_watch.h"
#include "platform/tray/sni_route.h"
#include "platform/tray/switching_route.h"
#include "platform/tray/tray_icon.h"
#include "tests/unit/fake_tray_route.h"

namespace {

constexpr const char* kFakeXml = R"xml(<node>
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
bool RunUntil(Done done, guint timeoutMs = 5000) {
  bool late = false;
  gtkx::OneShot timer;
  timer.StartTimeout(timeoutMs, [&late] { late = true; });
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// The bus and the watcher on it, with a host registered. Every connection
// gets a unique name of its own; the watcher's owner changes when it starts
// anew.
class FakeBus {
 public:
  FakeBus() : node_(g_dbus_node_info_new_for_xml(kFakeXml, nullptr)) {
    const gtkx::String guid(g_dbus_generate_guid());
    const gtkx::String address(g_strdup_printf("unix:tmpdir=%s", g_get_tmp_dir()));
    server_ = gtkx::Object<GDBusServer>::Adopt(
        g_dbus_server_new_sync(address.get(), G_DBUS_SERVER_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS,
                               guid.get(), nullptr, nullptr, nullptr));
    if (!server_) return;
    accepting_ = gtkx::Connect<gboolean, GDBusConnection*>(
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
  gtkx::Object<GDBusConnection> Connect() {
    gtkx::Object<GDBusConnection> connection;
    g_dbus_connection_new_for_address(
        Address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          *static_cast<gtkx::Object<GDBusConnection>*>(data) = gtkx::Object<GDBusConnection>::Adopt(
              g_dbus_connection_new_for_address_finish(result, nullptr));
        },
        &connection);
    RunUntil([&connection] { return bool(connection); });
    return connection;
  }

  // The watcher forgets the last item registered, and says so.
  void DropItem() {
    const Registration& last = registrations.back();
    SendSignal(last.from, platform::kSniWatcherPath, platform::kSniWatcherInterface,
               "StatusNotifierItemUnregistered",
               g_variant_new("(s)", (last.name + last.service).c_str()), watcherOwner_.c_str());
  }

  // Another watcher takes the watcher's name, knowing no items.
  void RestartWatcher() {
    const std::string old = watcherOwner_;
    watcherOwner_ = ":1." + std::to_string(++names_);
    for (const auto& peer : peers_) {
      SendSignal(peer.end.get(), "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameOwnerChanged",
                 g_variant_new("(sss)", platform::kSniWatcherName, old.c_str(),
                               watcherOwner_.c_str()),
                 "org.freedesktop.DBus");
    }
  }

  // Whether the connection the last item registered from is closed.
  bool LastItemGone() const { return g_dbus_connection_is_closed(registrations.back().from); }

  struct Registration {
    GDBusConnection* from;  // not owned: one of peers_
    std::string name;       // its unique name
    std::string service;    // what it registered
  };
  std::vector<Registration> registrations;

 private:
  struct Peer {
    gtkx::Object<GDBusConnection> end;  // owns the bus's end
    std::string name;
    gtkx::ObjectRegistration bus;
    gtkx::ObjectRegistration watcher;
  };

  void Accept(GDBusConnection* connection) {
    static const GDBusInterfaceVTable vtable = {&FakeBus::Called, &FakeBus::PropertyRead,
                                                nullptr, {}};
    Peer& peer = peers_.emplace_back();
    peer.end = gtkx::Object<GDBusConnection>::Share(connection);
    peer.name = ":1." + std::to_string(++names_);
    peer.bus = gtkx::ObjectRegistration(
        connection,
        g_dbus_connection_register_object(connection, "/org/freedesktop/DBus",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr));
    peer.watcher = gtkx::ObjectRegistration(
        connection,
        g_dbus_connection_register_object(connection, platform::kSniWatcherPath,
                                          node_->interfaces[1], &vtable, this, nullptr, nullptr));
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
      if (std::string(owned) != platform::kSniWatcherName) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.NameHasNoOwner", "no owner");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(s)", self->watcherOwner_.c_str()));
    } else if (name == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->registrations.push_back({connection, peer->name, service});
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static GVariant* PropertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GError**, gpointer) {
    return g_variant_new_boolean(TRUE);
  }

  static void SendSignal(GDBusConnection* to, const char* path, const char* interface,
                         const char* signal, GVariant* body, const char* sender) {
    auto message =
        gtkx::Object<GDBusMessage>::Adopt(g_dbus_message_new_signal(path, interface, signal));
    g_dbus_message_set_body(message.get(), body);
    g_dbus_message_set_sender(message.get(), sender);
    g_dbus_connection_send_message(to, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
  }

  gtkx::NodeInfo node_;
  gtkx::Object<GDBusServer> server_;  // owns
  gtkx::Connection accepting_;
  std::vector<Peer> peers_;
  unsigned names_ = 1;
  std::string watcherOwner_ = ":1.1";
};

class SniRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(bus_.Address(), nullptr);
    // The item opens a connection of its own to the session bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address(), TRUE);
    hostBus_ = bus_.Connect();
    ASSERT_TRUE(hostBus_);
    icon_ = std::make_unique<platform::TTrayIcon>("Tray", [this](platform::TrayRouteEvents& events) {
      auto xembed = std::make_unique<traytest::FakeRoute>("xembed", log_);
      xembed_ = xembed.get();
      return std::make_unique<platform::SwitchingRoute>(
          events, std::move(xembed), [this, &events](std::function<void()> onAreaChange) {
            return std::make_unique<platform::SniRoute>(events, hostBus_.get(),
                                                        std::move(onAreaChange));
          });
    });
  }
  void TearDown() override {
    icon_.reset();
    if (hostBus_) g_dbus_connection_close_sync(hostBus_.get(), nullptr, nullptr);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  bool Registrations(std::size_t count, guint timeoutMs) {
    return RunUntil([&] { return bus_.registrations.size() >= count; }, timeoutMs);
  }

  FakeBus bus_;
  gtkx::Object<GDBusConnection> hostBus_;
  traytest::Log log_;
  std::unique_ptr<platform::TTrayIcon> icon_;
  traytest::FakeRoute* xembed_ = nullptr;  // not owned: the icon's route owns it
};

// The registration's pauses, in milliseconds.
constexpr std::array<guint, 4> kPauses = {500, 1000, 2000, 4000};

TEST_F(SniRouteTest, AWatcherThatKeepsDroppingTheItemGetsItBackOnlyOnceItStartsAnew) {
  icon_->SetVisible(true);
  ASSERT_TRUE(Registrations(1, 5000)) << "the item never registered";
  EXPECT_FALSE(xembed_->visible);
  for (std::size_t i = 0; i < kPauses.size(); ++i) {
    bus_.DropItem();
    ASSERT_TRUE(Registrations(i + 2, kPauses[i] + 5000)) << "drop " << i + 1 << " not taken back";
    EXPECT_FALSE(xembed_->visible) << "in the XEmbed tray after drop " << i + 1;
  }

  bus_.DropItem();
  ASSERT_TRUE(RunUntil([this] { return xembed_->visible; })) << "not in the XEmbed tray";
  EXPECT_TRUE(RunUntil([this] { return bus_.LastItemGone(); })) << "the item stayed on the bus";
  RunUntil([] { return false; }, 1500);
  EXPECT_EQ(bus_.registrations.size(), kPauses.size() + 1) << "registered after giving up";
  EXPECT_TRUE(xembed_->visible);

  bus_.RestartWatcher();
  ASSERT_TRUE(Registrations(kPauses.size() + 2, 5000)) << "the new watcher never heard of it";
  EXPECT_TRUE(RunUntil([this] { return !xembed_->visible; })) << "shown twice";
}

}  // namespace
