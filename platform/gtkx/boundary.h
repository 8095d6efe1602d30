// The one place where C++ exceptions stop on their way into C. Every
// callback that GLib, GTK or GDBus calls runs its body through Guarded, most
// of them through a thunk made here from a member function, so no exception
// crosses a C frame. What is caught goes to the error sink the application
// registers at start-up; an error caught with no sink registered ends the
// process with its message, since nothing could show it.
#pragma once

#include <glib.h>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::gtkx {

// Where caught exceptions go. Must not throw.
class ErrorSink {
 public:
  virtual void Report(const std::exception_ptr& error) noexcept = 0;
  // True once the application is ending; no further callback body runs.
  virtual bool Stopped() const noexcept = 0;

 protected:
  ~ErrorSink() = default;
};

// Makes sink the one every caught exception goes to, while this lives; the
// one it replaced takes over again when it goes.
class ErrorSinkRegistration {
 public:
  explicit ErrorSinkRegistration(ErrorSink& sink) noexcept;
  ErrorSinkRegistration(const ErrorSinkRegistration&) = delete;
  ErrorSinkRegistration& operator=(const ErrorSinkRegistration&) = delete;
  ~ErrorSinkRegistration();

 private:
  friend void ReportError(const std::exception_ptr& error) noexcept;
  friend bool Stopped() noexcept;

  ErrorSink& sink_;
  ErrorSinkRegistration* outer_;  // not owned: the registration this one replaced
};

// The text of a caught exception: what() of a std::exception, else
// otherwise.
std::string ErrorText(const std::exception_ptr& error, const char* otherwise);

// Hands error to the sink (for an error caught outside Guarded that is to be
// shown later).
void ReportError(const std::exception_ptr& error) noexcept;

// True once the application is ending.
bool Stopped() noexcept;

// Runs body, turning any exception into a report; returns a value-initialised
// result (FALSE, null) then, and also without running body once the
// application is ending.
template <typename Body>
auto Guarded(Body&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  if (Stopped()) return R();
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportError(std::current_exception());
    return R();
  }
}

namespace detail {

template <auto Method>
struct MemberThunk;

// The callback signature is the member's own with the user data last, as
// GLib, GTK and GDBus pass it.
template <class C, typename R, typename... Args, R (C::*Method)(Args...)>
struct MemberThunk<Method> {
  static R Call(Args... args, gpointer self) noexcept {
    return Guarded([&] { return (static_cast<C*>(self)->*Method)(args...); });
  }
};

template <class C, typename R, typename... Args, R (C::*Method)(Args...) const>
struct MemberThunk<Method> {
  static R Call(Args... args, gpointer self) noexcept {
    return Guarded([&] { return (static_cast<const C*>(self)->*Method)(args...); });
  }
};

}  // namespace detail

// A C callback that calls Method on the object passed as its user data.
// Example: g_bus_watch_name_on_connection(..., Thunk<&Watch::Appeared>,
//                                         Thunk<&Watch::Vanished>, this, nullptr);
template <auto Method>
inline constexpr auto Thunk = &detail::MemberThunk<Method>::Call;

}  // namespace platform::gtkx
