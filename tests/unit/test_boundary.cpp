// The exception boundary between C callbacks and C++: a thunk made from a
// member passes the callback's arguments and result through, an exception
// stops there and reaches the registered sink (and with none registered ends
// the process, saying why), a registration that ends hands the slot back to
// the one it replaced, nothing runs once the application is ending (though a
// D-Bus caller still gets its answer), a cancelled reply never reaches its
// receiver, and a connection keeps its instance alive for as long as it
// needs it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gtkx/async_reply.h"
#include "platform/gtkx/boundary.h"
#include "platform/gtkx/method_call.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/gtkx/signal.h"

namespace {

class RecordingSink : public platform::gtkx::ErrorSink {
 public:
  void Report(const std::exception_ptr& error) noexcept override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reports.push_back(std::string("now: ") + e.what());
    }
  }
  bool Stopped() const noexcept override { return stopped; }

  std::vector<std::string> reports;
  bool stopped = false;

 private:
  platform::gtkx::ErrorSinkRegistration registration_{*this};
};

struct Receiver {
  int calls = 0;
  gboolean Add(int a, int b) {
    ++calls;
    if (a < 0) throw std::runtime_error("negative");
    return a + b > 0;
  }
  void Got(platform::gtkx::Variant /*reply*/, const platform::gtkx::Error& error) {
    ++calls;
    message = error.message();
  }
  std::string message;
};

TEST(Boundary, AThunkPassesArgumentsAndResultAndStopsExceptions) {
  RecordingSink sink;
  Receiver receiver;
  constexpr auto add = platform::gtkx::Thunk<&Receiver::Add>;
  EXPECT_TRUE(add(1, 2, &receiver));
  // The fallback for a failed callback is the type's zero: FALSE here.
  EXPECT_FALSE(add(-1, 5, &receiver));
  EXPECT_EQ(sink.reports, std::vector<std::string>{"now: negative"});

  sink.stopped = true;
  EXPECT_FALSE(add(1, 2, &receiver));
  EXPECT_EQ(receiver.calls, 2) << "a body ran after the application stopped";
}

TEST(Boundary, ASignalHandlerReportsAtOnce) {
  RecordingSink sink;
  auto cancellable = platform::gtkx::Object<GCancellable>::Adopt(g_cancellable_new());
  const auto first = platform::gtkx::Connect<void>(cancellable.get(), "cancelled",
                                                   [] { throw std::runtime_error("handler"); });
  const auto second = platform::gtkx::Connect<void>(cancellable.get(), "cancelled",
                                                    [] { throw std::runtime_error("second"); });
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(sink.reports, (std::vector<std::string>{"now: handler", "now: second"}));
}

TEST(BoundaryDeathTest, AnErrorWithNoSinkEndsTheProcessSayingWhat) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Receiver receiver;
  constexpr auto add = platform::gtkx::Thunk<&Receiver::Add>;
  EXPECT_DEATH(add(-1, 5, &receiver),
               "An error was caught with no error sink registered: negative");
  EXPECT_DEATH(platform::gtkx::Guarded([] { throw 42; }),
               "An error was caught with no error sink registered: an unknown error");
}

// Records what reaches it under its own name, while it is registered.
class NamedSink : public platform::gtkx::ErrorSink {
 public:
  NamedSink(std::string name, std::vector<std::string>& log, bool stopped = false)
      : name_(std::move(name)), log_(log), stopped_(stopped) {}
  void Report(const std::exception_ptr& error) noexcept override {
    log_.push_back(name_ + ": " + platform::gtkx::ErrorText(error, "?"));
  }
  bool Stopped() const noexcept override { return stopped_; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool stopped_;
  platform::gtkx::ErrorSinkRegistration registration_{*this};
};

TEST(Boundary, ARegistrationThatEndsHandsTheSlotBackToTheOneItReplaced) {
  std::vector<std::string> log;
  auto report = [](const char* what) {
    platform::gtkx::ReportError(std::make_exception_ptr(std::runtime_error(what)));
  };
  const NamedSink outer("outer", log, /*stopped=*/true);
  std::optional<NamedSink> middle, inner;
  middle.emplace("middle", log);
  report("1");
  inner.emplace("inner", log);
  report("2");
  inner.reset();
  report("3");
  EXPECT_FALSE(platform::gtkx::Stopped());
  inner.emplace("inner", log);
  middle.reset();  // out of turn: the innermost keeps the slot
  report("4");
  inner.reset();
  report("5");
  EXPECT_TRUE(platform::gtkx::Stopped()) << "the outer sink, which is stopping, was not back";
  EXPECT_EQ(log, (std::vector<std::string>{"middle: 1", "inner: 2", "middle: 3", "inner: 4",
                                           "outer: 5"}));
}

TEST(Boundary, AConnectionKeepsItsInstanceUntilItIsGone) {
  GCancellable* raw = g_cancellable_new();
  gpointer alive = raw;
  g_object_add_weak_pointer(G_OBJECT(raw), &alive);
  {
    int cancelled = 0;
    const auto connection =
        platform::gtkx::Connect<void>(raw, "cancelled", [&cancelled] { ++cancelled; });
    g_object_unref(raw);  // the caller's own reference
    ASSERT_NE(alive, nullptr);
    g_cancellable_cancel(G_CANCELLABLE(alive));
    EXPECT_EQ(cancelled, 1);
  }
  EXPECT_EQ(alive, nullptr);
}

platform::gtkx::Variant FinishTask(GObject* /*source*/, GAsyncResult* result,
                                   GError** error) noexcept {
  g_task_propagate_boolean(G_TASK(result), error);
  return {};
}

void RunPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Boundary, AReplyReachesItsReceiverUnlessTheCallWasCancelled) {
  RecordingSink sink;
  constexpr auto reply = platform::gtkx::ReplyThunk<FinishTask, &Receiver::Got>;

  Receiver answered;
  auto task = platform::gtkx::Object<GTask>::Adopt(g_task_new(nullptr, nullptr, reply, &answered));
  g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_FAILED, "refused");
  task.reset();
  RunPending();
  EXPECT_EQ(answered.calls, 1);
  EXPECT_EQ(answered.message, "refused");

  // A receiver that dies cancels its call first; the reply comes all the
  // same, and must not reach it (it would be gone).
  Receiver abandoned;
  auto cancellable = platform::gtkx::Object<GCancellable>::Adopt(g_cancellable_new());
  task = platform::gtkx::Object<GTask>::Adopt(
      g_task_new(nullptr, cancellable.get(), reply, &abandoned));
  g_cancellable_cancel(cancellable.get());
  g_task_return_boolean(task.get(), TRUE);
  task.reset();
  RunPending();
  EXPECT_EQ(abandoned.calls, 0);
  EXPECT_TRUE(sink.reports.empty());
}

// The two ends of a private D-Bus connection over a socket pair, so that
// a method call travels as it does on a bus.
class PeerPair {
 public:
  PeerPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    const platform::gtkx::String guid(g_dbus_generate_guid());
    Open(fds[0], guid.get(), &server_);
    Open(fds[1], nullptr, &client_);
    while (!server_ || !client_) {
      if (!g_main_context_iteration(nullptr, TRUE)) break;
    }
  }
  GDBusConnection* server() const { return server_.get(); }
  GDBusConnection* client() const { return client_.get(); }

 private:
  static void Open(int fd, const char* guid, platform::gtkx::Object<GDBusConnection>* end) {
    auto socket = platform::gtkx::Object<GSocket>::Adopt(g_socket_new_from_fd(fd, nullptr));
    auto stream = platform::gtkx::Object<GSocketConnection>::Adopt(
        g_socket_connection_factory_create_connection(socket.get()));
    const auto flags = guid != nullptr ? static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS)
                                       : G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT;
    g_dbus_connection_new(
        G_IO_STREAM(stream.get()), guid, flags, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          *static_cast<platform::gtkx::Object<GDBusConnection>*>(data) =
              platform::gtkx::Object<GDBusConnection>::Adopt(
                  g_dbus_connection_new_finish(result, nullptr));
        },
        end);
  }

  platform::gtkx::Object<GDBusConnection> server_;
  platform::gtkx::Object<GDBusConnection> client_;
};

struct Service {
  int calls = 0;
  void Called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
              GDBusMethodInvocation* invocation) {
    ++calls;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

TEST(Boundary, ADBusCallIsAnsweredAlsoOnceTheApplicationIsEnding) {
  RecordingSink sink;
  PeerPair peers;
  ASSERT_TRUE(peers.server() && peers.client());
  const platform::gtkx::NodeInfo node(g_dbus_node_info_new_for_xml(
      "<node><interface name='test.Service'><method name='Ping'/></interface></node>", nullptr));
  static const GDBusInterfaceVTable vtable = {
      platform::gtkx::MethodCallThunk<&Service::Called>, nullptr, nullptr, {}};
  Service service;
  const platform::gtkx::ObjectRegistration registration(
      peers.server(),
      g_dbus_connection_register_object(peers.server(), "/test", node->interfaces[0], &vtable,
                                        &service, nullptr, nullptr));

  // The error text of each answer, or "" for a plain reply.
  auto ping = [&peers] {
    std::string answer = "(none)";
    g_dbus_connection_call(
        peers.client(), nullptr, "/test", "test.Service", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
          platform::gtkx::Error error;
          platform::gtkx::Variant reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
          *static_cast<std::string*>(data) = error.message();
        },
        &answer);
    while (answer == "(none)") g_main_context_iteration(nullptr, TRUE);
    return answer;
  };
  EXPECT_EQ(ping(), "");
  sink.stopped = true;
  EXPECT_NE(ping().find("The program is ending"), std::string::npos);
  EXPECT_EQ(service.calls, 1);
}

}  // namespace
