// Connecting C++ callables to GObject signals. Every handler runs through
// one trampoline per signal signature, behind the exception boundary; a
// SignalHandler holds a reference to the instance and disconnects its
// handler when it dies, so no handler outlives the object it captured and no
// disconnect reaches a finalised instance.
#pragma once

#include <glib-object.h>

#include <functional>
#include <utility>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/owned.h"

namespace platform::gtkx {

inline void DisconnectHandler(GObject* instance, gulong id) {
  // GTK has already disconnected every handler of a widget it destroyed.
  if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
}

class SignalHandler : private InstanceId<GObject, gulong, DisconnectHandler> {
 public:
  SignalHandler() = default;
  SignalHandler(gpointer instance, gulong id) : InstanceId(G_OBJECT(instance), id) {}

  void Disconnect() { reset(); }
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
SignalHandler Connect(gpointer instance, const char* signal, Handler&& handler) {
  using T = detail::Trampoline<R, Args...>;
  auto* data = new typename T::Handler(std::forward<Handler>(handler));
  const gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&T::Call), data, &T::Free,
                                          GConnectFlags{});
  return SignalHandler(instance, id);
}

}  // namespace platform::gtkx
