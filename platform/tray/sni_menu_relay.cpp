/*
 * Puts a second front for one menu on the item's connection: calls arrive there, travel over the
 * bus to the connection that really serves the menu, and the answers travel back asynchronously.
 * Signals flow the other way, caught from the menu's connection and broadcast from the item's. The
 * constructor sets up both directions, and afterwards everything is driven by GDBus callbacks. The
 * relay keeps no copy of the menu and no table of calls: each pending call carries its own
 * invocation, so several can be under way and finish in any order.
 */
#include "platform/tray/sni_menu_relay.h"

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/method_call.h"

namespace platform::tray {

namespace {

// The dbusmenu interface as its server publishes it, so that GDBus checks
// each call before it is passed on. Properties are declared without a
// getter of our own: GDBus then hands Get and GetAll to MethodCalled too.
constexpr char kMenuXml[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout"><arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/></method>
    <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/><arg type="a(ia{sv})" name="properties" direction="out"/></method>
    <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/></method>
    <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
    <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/></method>
    <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/></method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* MenuInterface() { return gtkx::ParsedInterface<kMenuXml>(); }

}  // namespace

// The unique name is copied out of menuBus, which is not used again. Calls and the signal filter
// go by that name, so they reach the very connection that serves the menu.
SniMenuRelay::SniMenuRelay(GDBusConnection* itemBus, GDBusConnection* menuBus, std::string path)
    : itemBus_(itemBus),
      menuOwner_(g_dbus_connection_get_unique_name(menuBus)),
      path_(std::move(path)) {
  // One cancellable is made here, before any call can arrive, and shared by all forwarded calls:
  // MethodCalled only reads it with get().
  pending_.Renew();
  // Subscribing comes before the object is registered, so that a host that can read the menu does
  // not miss a change to it. The null member lets through every signal of the interface. The
  // sender filter matters: the signals emitted again have the same path and interface, and only
  // their sender tells them from the menu's own.
  signals_ = gtkx::SignalSubscription(
      itemBus_,
      g_dbus_connection_signal_subscribe(itemBus_, menuOwner_.c_str(), MenuInterface()->name,
                                         nullptr, path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         gtkx::Thunk<&SniMenuRelay::MenuSignal>, this, nullptr));
  static const GDBusInterfaceVTable vtable = {
      gtkx::MethodCallThunk<&SniMenuRelay::MethodCalled>, nullptr, nullptr, {}};
  gtkx::Error error;
  // As the last member, object_ is destroyed first, so no new call comes in while the subscription
  // and the pending calls are taken down.
  const guint id = g_dbus_connection_register_object(itemBus_, path_.c_str(), MenuInterface(),
                                                     &vtable, this, nullptr, error.out());
  if (id == 0) {
    g_warning("The tray icon's menu cannot be offered: %s", error.message().c_str());
    return;
  }
  object_ = gtkx::ObjectRegistration(itemBus_, id);
}

// The interface is passed on as received, not taken from MenuInterface(): for Get and GetAll it is
// org.freedesktop.DBus.Properties. The null reply type accepts whatever the server returns, and -1
// is GDBus's default timeout.
void SniMenuRelay::MethodCalled(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation) {
  // The invocation rides along and is answered however the call ends, also
  // when the relay has gone meanwhile (the call is cancelled then).
  g_dbus_connection_call(itemBus_, menuOwner_.c_str(), path_.c_str(), interface, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(), &Answered,
                         invocation);
}

// Its user data is the invocation, not the relay, and it calls only C: it
// needs no boundary of its own.
void SniMenuRelay::Answered(GObject* bus, GAsyncResult* result, gpointer invocation) noexcept {
  // Exactly one of reply and error is set after the finish call, and answering uses up the
  // invocation, so each path must answer once. A timeout or a cancelled call reaches the host as a
  // D-Bus error, which spares it waiting for its own timeout.
  gtkx::Error error;
  gtkx::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  auto* call = static_cast<GDBusMethodInvocation*>(invocation);
  if (reply) {
    g_dbus_method_invocation_return_value(call, reply.get());
  } else {
    g_dbus_method_invocation_return_gerror(call, error.get());
  }
}

void SniMenuRelay::MenuSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* signal, GVariant* parameters) {
  // The null destination makes this a broadcast, as the relay does not track which hosts are
  // listening.
  g_dbus_connection_emit_signal(itemBus_, nullptr, path_.c_str(), interface, signal, parameters,
                                nullptr);
}

}  // namespace platform::tray
