// Connecting C++ callables to GObject signals. Every callback runs through
// one trampoline per signal signature, which stops C++ exceptions at the C
// boundary and hands them to the application's error handling; a Connection
// disconnects its handler when it dies, so no handler outlives the object it
// captured.
#pragma once

#include <glib-object.h>

#include <exception>
#include <functional>
#include <utility>

namespace gtkx {

// Defined by the application layer: reports an exception that reached the
// event loop. Must not throw.
void ReportUncaught(const std::exception_ptr& error) noexcept;

// True once the application is ending; no further handler runs then.
bool DispatchStopped() noexcept;

// Runs body, turning any exception into a report; returns fallback then.
template <typename R, typename Body>
R Guarded(R fallback, Body&& body) noexcept {
  if (DispatchStopped()) return fallback;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportUncaught(std::current_exception());
    return fallback;
  }
}

class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
  Connection(Connection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Disconnect(); }

  // The instance must still be alive: owners keep a reference to it for at
  // least as long as the connection.
  void Disconnect() {
    if (instance_ != nullptr && g_signal_handler_is_connected(instance_, id_)) {
      g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

namespace detail {

template <typename R, typename... Args>
struct Trampoline {
  using Function = std::function<R(Args...)>;

  static R Call(gpointer /*instance*/, Args... args, gpointer data) {
    auto* function = static_cast<Function*>(data);
    if constexpr (std::is_void_v<R>) {
      Guarded(0, [&] {
        (*function)(args...);
        return 0;
      });
    } else {
      return Guarded(R{}, [&] { return (*function)(args...); });
    }
  }

  static void Free(gpointer data, GClosure* /*closure*/) { delete static_cast<Function*>(data); }
};

}  // namespace detail

// Connects handler to signal; the handler receives the signal's arguments
// after the emitting instance (which the handler captured anyway).
// Example: Connect<void>(button, "clicked", [this] { ... });
//          Connect<gboolean, GdkEventButton*>(w, "button-press-event", ...);
template <typename R, typename... Args, typename Handler>
Connection Connect(gpointer instance, const char* signal, Handler&& handler) {
  using T = detail::Trampoline<R, Args...>;
  auto* function = new typename T::Function(std::forward<Handler>(handler));
  gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&T::Call), function, &T::Free,
                                    GConnectFlags{});
  return Connection(instance, id);
}

}  // namespace gtkx
