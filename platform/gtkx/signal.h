// Connecting C++ callables to GObject signals. Every handler runs through
// one trampoline per signal signature, behind the exception boundary; a
// Connection holds a reference to the instance and disconnects its handler
// when it dies, so no handler outlives the object it captured and no
// disconnect reaches a finalised instance.
#pragma once

#include <glib-object.h>

#include <functional>
#include <utility>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/owned.h"

namespace platform::gtkx {

class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong id)
      : instance_(Object<GObject>::Share(G_OBJECT(instance))), id_(id) {}
  Connection(Connection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Disconnect(); }

  void Disconnect() {
    if (instance_ && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    instance_.reset();
    id_ = 0;
  }

 private:
  Object<GObject> instance_;  // owns a reference while connected
  gulong id_ = 0;
};

namespace detail {

template <typename R, typename... Args>
struct Trampoline {
  using Handler = std::function<R(Args...)>;

  static R Call(gpointer /*instance*/, Args... args, gpointer data) noexcept {
    auto* handler = static_cast<Handler*>(data);
    return Guarded([&] { return (*handler)(args...); });
  }

  static void Free(gpointer data, GClosure* /*closure*/) { delete static_cast<Handler*>(data); }
};

}  // namespace detail

// Connects handler to signal; the handler receives the signal's arguments
// after the emitting instance (which the handler captured anyway).
// Example: Connect<void>(button, "clicked", [this] { ... });
//          Connect<gboolean, GdkEventButton*>(w, "button-press-event", ...);
template <typename R, typename... Args, typename Handler>
Connection Connect(gpointer instance, const char* signal, Handler&& handler) {
  using T = detail::Trampoline<R, Args...>;
  auto* data = new typename T::Handler(std::forward<Handler>(handler));
  const gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&T::Call), data, &T::Free,
                                          GConnectFlags{});
  return Connection(instance, id);
}

}  // namespace platform::gtkx
