// The one place where C++ exceptions stop on their way into C. Every
// callback that GLib, GTK or GDBus calls runs its body through Guarded, most
// of them through a thunk made here from a member function, so no exception
// crosses a C frame. What is caught goes to the error sink the application
// registers at start-up; without one it is dropped.
#pragma once

#include <glib.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace gtkx {

// Where caught exceptions go. Must not throw.
class ErrorSink {
 public:
  // For an error caught where a modal box may run.
  virtual void Report(const std::exception_ptr& error) noexcept = 0;
  // For an error caught while GTK paints a window, where nested loops do
  // not paint: the report waits until the event loop is idle.
  virtual void ReportWhenIdle(std::exception_ptr error) noexcept = 0;
  // True once the application is ending; no further callback body runs.
  virtual bool Stopped() const noexcept = 0;

 protected:
  ~ErrorSink() = default;
};

// The sink for every caught exception from now on; null for none.
void SetErrorSink(ErrorSink* sink) noexcept;

enum class Report { kAtOnce, kWhenIdle };

namespace detail {
void Deliver(Report when, std::exception_ptr error) noexcept;
bool Stopped() noexcept;
}  // namespace detail

// Runs body, turning any exception into a report; returns fallback then, and
// also without running body once the application is ending.
template <typename R, typename Body>
R Guarded(R fallback, Body&& body, Report when = Report::kAtOnce) noexcept {
  if (detail::Stopped()) return fallback;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    detail::Deliver(when, std::current_exception());
    return fallback;
  }
}

// The same for a body that returns nothing.
template <typename Body>
void Guarded(Body&& body, Report when = Report::kAtOnce) noexcept {
  if (detail::Stopped()) return;
  try {
    std::forward<Body>(body)();
  } catch (...) {
    detail::Deliver(when, std::current_exception());
  }
}

namespace detail {

template <auto Method>
struct MemberThunk;

// Calls method on object behind the boundary; the fallback is a
// value-initialised result (FALSE, null).
template <typename R, typename Object, typename Method, typename... Args>
R CallGuarded(Object* object, Method method, Args... args) noexcept {
  if constexpr (std::is_void_v<R>) {
    Guarded([&] { (object->*method)(args...); });
  } else {
    return Guarded(R{}, [&] { return (object->*method)(args...); });
  }
}

// The callback signature is the member's own with the user data last, as
// GLib, GTK and GDBus pass it.
template <class C, typename R, typename... Args, R (C::*Method)(Args...)>
struct MemberThunk<Method> {
  static R Call(Args... args, gpointer self) noexcept {
    return CallGuarded<R>(static_cast<C*>(self), Method, args...);
  }
};

template <class C, typename R, typename... Args, R (C::*Method)(Args...) const>
struct MemberThunk<Method> {
  static R Call(Args... args, gpointer self) noexcept {
    return CallGuarded<R>(static_cast<const C*>(self), Method, args...);
  }
};

}  // namespace detail

// A C callback that calls Method on the object passed as its user data.
// Example: g_bus_watch_name_on_connection(..., Thunk<&Watch::Appeared>,
//                                         Thunk<&Watch::Vanished>, this, nullptr);
template <auto Method>
inline constexpr auto Thunk = &detail::MemberThunk<Method>::Call;

}  // namespace gtkx
