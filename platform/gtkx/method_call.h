// GDBus method-call handlers made from a member. A caller on the bus waits
// for its answer, so every invocation gets one: the member answers it (or
// hands it on) before anything that may throw, and once the application is
// ending, when no handler body runs, the thunk answers with an error itself.
#pragma once

#include <gio/gio.h>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/owned_gio.h"

namespace platform::gtkx {
namespace detail {

template <auto Method>
struct MethodCallThunk;

template <class C, void (C::*Method)(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant*, GDBusMethodInvocation*)>
struct MethodCallThunk<Method> {
  static void Call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                   const gchar* interface, const gchar* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self) noexcept {
    if (Stopped()) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    "The program is ending");
      return;
    }
    Guarded([&] {
      (static_cast<C*>(self)->*Method)(bus, sender, path, interface, method, parameters,
                                       invocation);
    });
  }
};

}  // namespace detail

// The method_call entry of a GDBusInterfaceVTable, calling Method on the
// object registered as its user data.
template <auto Method>
inline constexpr auto MethodCallThunk = &detail::MethodCallThunk<Method>::Call;

// The one interface that the introspection XML Xml declares. Parsed once and
// kept for the life of the process: GDBus holds on to it for every
// registration.
template <const char* Xml>
GDBusInterfaceInfo* ParsedInterface() {
  static const NodeInfo node(g_dbus_node_info_new_for_xml(Xml, nullptr));
  return node->interfaces[0];
}

}  // namespace platform::gtkx
