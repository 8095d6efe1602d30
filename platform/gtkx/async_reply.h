// Replies to asynchronous GIO calls. The receiver of a reply cancels its
// call when it dies (gtkx::Cancellable), so the reply of an abandoned call
// still arrives, cancelled, with the receiver gone: the thunk here collects
// the result first and ends a cancelled call before the receiver is touched.
#pragma once

#include <gio/gio.h>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/owned.h"

namespace platform::gtkx {

// The finish functions the platform's calls end with, in one shape.
inline Variant FinishCall(GObject* bus, GAsyncResult* result, GError** error) noexcept {
  return Variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error));
}

inline Object<GDBusConnection> FinishBusGet(GObject* /*source*/, GAsyncResult* result,
                                            GError** error) noexcept {
  return Object<GDBusConnection>::Adopt(g_bus_get_finish(result, error));
}

inline Object<GDBusConnection> FinishNewConnection(GObject* /*source*/, GAsyncResult* result,
                                                   GError** error) noexcept {
  return Object<GDBusConnection>::Adopt(g_dbus_connection_new_for_address_finish(result, error));
}

namespace detail {

template <auto Finish, auto Method>
struct ReplyThunk;

template <typename Result, Result (*Finish)(GObject*, GAsyncResult*, GError**) noexcept, class C,
          void (C::*Method)(Result, const Error&)>
struct ReplyThunk<Finish, Method> {
  static void Call(GObject* source, GAsyncResult* result, gpointer self) noexcept {
    Error error;
    Result value = Finish(source, result, error.out());
    if (error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    Guarded([&] { (static_cast<C*>(self)->*Method)(std::move(value), error); });
  }
};

}  // namespace detail

// A GAsyncReadyCallback that finishes the call with Finish and hands the
// result (empty on failure) and the error to Method of the object passed as
// user data, unless the call was cancelled.
template <auto Finish, auto Method>
inline constexpr auto ReplyThunk = &detail::ReplyThunk<Finish, Method>::Call;

}  // namespace platform::gtkx
