// Registering a shown item with a StatusNotifierWatcher that keeps dropping
// it: each drop is answered by registering again after a pause that doubles
// (0.5, 1, 2, 4 s), the fifth drop gives the watcher up, and a new watcher
// is registered with afresh. The watcher is a fake at the far end of a
// private D-Bus connection, which also answers the few calls a bus daemon
// answers, so that the item's end is a bus connection with a unique name.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <string>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/tray/sni_host_watch.h"
#include "platform/tray/sni_registration.h"

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemName = ":1.7";
constexpr const char* kWatcherOwner = ":1.1";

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

// The watcher, and the bus it would be on. Registrations are kept with the
// time they came.
class FakeWatcher {
 public:
  FakeWatcher() : node_(g_dbus_node_info_new_for_xml(kFakeXml, nullptr)) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    const gtkx::String guid(g_dbus_generate_guid());
    // The fake's objects are in place before it reads the first call, the
    // item end's Hello.
    Open(fds[0],
         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                           G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS |
                                           G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING),
         guid.get(), &far_);
    Open(fds[1],
         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
         nullptr, &item_);
    if (!RunUntil([this] { return bool(far_); })) return;
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::Called, nullptr, nullptr, {}};
    bus_ = gtkx::ObjectRegistration(
        far_.get(),
        g_dbus_connection_register_object(far_.get(), "/org/freedesktop/DBus", node_->interfaces[0],
                                          &vtable, this, nullptr, nullptr));
    watcher_ = gtkx::ObjectRegistration(
        far_.get(),
        g_dbus_connection_register_object(far_.get(), platform::kSniWatcherPath,
                                          node_->interfaces[1], &vtable, this, nullptr, nullptr));
    g_dbus_connection_start_message_processing(far_.get());
    RunUntil([this] { return bool(item_); });
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;
  ~FakeWatcher() {
    for (const auto* end : {&item_, &far_}) {
      if (*end) g_dbus_connection_close_sync(end->get(), nullptr, nullptr);
    }
  }

  GDBusConnection* itemBus() const { return item_.get(); }

  // The watcher says it no longer keeps the item, as it does when it drops
  // one of its own accord.
  void Drop() {
    auto message = gtkx::Object<GDBusMessage>::Adopt(
        g_dbus_message_new_signal(platform::kSniWatcherPath, platform::kSniWatcherInterface,
                                  "StatusNotifierItemUnregistered"));
    const std::string entry = std::string(kItemName) + kItemPath;
    g_dbus_message_set_body(message.get(), g_variant_new("(s)", entry.c_str()));
    g_dbus_message_set_sender(message.get(), kWatcherOwner);
    g_dbus_connection_send_message(far_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
    g_dbus_connection_flush_sync(far_.get(), nullptr, nullptr);
  }

  struct Registration {
    std::string service;
    gint64 at;  // monotonic, in microseconds
  };
  std::vector<Registration> registrations;

 private:
  static void Open(int fd, GDBusConnectionFlags flags, const char* guid,
                   gtkx::Object<GDBusConnection>* end) {
    auto socket = gtkx::Object<GSocket>::Adopt(g_socket_new_from_fd(fd, nullptr));
    auto stream = gtkx::Object<GSocketConnection>::Adopt(
        g_socket_connection_factory_create_connection(socket.get()));
    g_dbus_connection_new(
        G_IO_STREAM(stream.get()), guid, flags, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          *static_cast<gtkx::Object<GDBusConnection>*>(data) =
              gtkx::Object<GDBusConnection>::Adopt(g_dbus_connection_new_finish(result, nullptr));
        },
        end);
  }

  static void Called(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string name = method;
    if (name == "Hello") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", kItemName));
    } else if (name == "GetNameOwner") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", kWatcherOwner));
    } else if (name == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->registrations.push_back({service, g_get_monotonic_time()});
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  gtkx::NodeInfo node_;
  gtkx::Object<GDBusConnection> far_;   // the watcher's and the bus's end
  gtkx::Object<GDBusConnection> item_;  // the item's end
  gtkx::ObjectRegistration bus_;
  gtkx::ObjectRegistration watcher_;
};

// Registers with the fake and waits until the watcher has the item.
class SniRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(watcher_.itemBus(), nullptr);
    registration_.Start();
    ASSERT_TRUE(Registrations(1));
  }

  bool Registrations(std::size_t count, guint timeoutMs = 5000) {
    return RunUntil(
        [&] { return watcher_.registrations.size() >= count && registration_.Registered(); },
        timeoutMs);
  }

  FakeWatcher watcher_;
  int refused_ = 0;
  platform::SniRegistration registration_{watcher_.itemBus(), kItemPath,
                                          "org.kde.StatusNotifierItem-1-1", [this] { ++refused_; }};
};

// The drops' pauses, in milliseconds: what the watcher is given to settle.
constexpr std::array<guint, 4> kPauses = {500, 1000, 2000, 4000};

TEST_F(SniRegistrationTest, TheItemRegistersByItsPath) {
  ASSERT_EQ(watcher_.registrations.size(), 1u);
  EXPECT_EQ(watcher_.registrations[0].service, kItemPath);
}

TEST_F(SniRegistrationTest, EachDropIsTakenBackAfterAPauseThatDoubles) {
  for (std::size_t i = 0; i < kPauses.size(); ++i) {
    const gint64 dropped = g_get_monotonic_time();
    watcher_.Drop();
    ASSERT_TRUE(Registrations(i + 2, kPauses[i] + 5000)) << "drop " << i + 1 << " not taken back";
    const gint64 pauseMs = (watcher_.registrations.back().at - dropped) / 1000;
    EXPECT_GE(pauseMs, gint64{kPauses[i]}) << "after drop " << i + 1;
    EXPECT_EQ(watcher_.registrations.back().service, kItemPath);
  }
  EXPECT_EQ(refused_, 0);
}

TEST_F(SniRegistrationTest, TheFifthDropGivesTheWatcherUpUntilANewOneStarts) {
  for (std::size_t i = 0; i < kPauses.size(); ++i) {
    watcher_.Drop();
    ASSERT_TRUE(Registrations(i + 2, kPauses[i] + 5000));
  }
  EXPECT_EQ(refused_, 0) << "given up before the fifth drop";
  watcher_.Drop();
  ASSERT_TRUE(RunUntil([&] { return refused_ == 1; }, 5000)) << "the fifth drop was taken back";
  // Longer than the first pause: a retry would have come by then.
  RunUntil([] { return false; }, 1500);
  EXPECT_EQ(watcher_.registrations.size(), kPauses.size() + 1) << "registered after giving up";
  EXPECT_FALSE(registration_.Registered());

  // A new watcher: registered with at once, and its drops counted afresh.
  registration_.Start();
  ASSERT_TRUE(Registrations(kPauses.size() + 2, 1000));
  const gint64 dropped = g_get_monotonic_time();
  watcher_.Drop();
  ASSERT_TRUE(Registrations(kPauses.size() + 3, kPauses[0] + 5000));
  EXPECT_GE((watcher_.registrations.back().at - dropped) / 1000, gint64{kPauses[0]});
  EXPECT_EQ(refused_, 1);
}

}  // namespace
