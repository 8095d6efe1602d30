#include "platform/tray/sni_item.h"

#include <cstring>
#include <utility>

#include "platform/gtkx/boundary.h"
#include "platform/gtkx/method_call.h"
#include "platform/tray/sni_pixmap.h"

namespace platform::tray {

namespace {

// What the host may read and call: the protocol's properties, with
// IconThemePath, which hosts commonly read. GDBus checks every call against
// it, so the handlers below only see well-typed arguments. There is no
// Ayatana label (XAyatanaLabel, with its guide): MATE's notification area
// shows that property, even empty, as text in place of the image, so the
// item would be drawn as an empty label.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* ItemInterface() { return gtkx::ParsedInterface<kItemXml>(); }

}  // namespace

SniItem::SniItem(TrayRouteEvents& events, std::string title)
    : events_(events), title_(std::move(title)), pixmaps_(SniPixmaps(nullptr)) {}

void SniItem::SetHint(const std::string& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  Emit("NewToolTip", nullptr);
}

void SniItem::SetImage(GdkPixbuf* pixbuf) {
  pixmaps_ = SniPixmaps(pixbuf);
  Emit("NewIcon", nullptr);
}

bool SniItem::Export(GDBusConnection* bus, gtkx::Error& error) {
  static const GDBusInterfaceVTable vtable = {gtkx::MethodCallThunk<&SniItem::MethodCalled>,
                                              gtkx::Thunk<&SniItem::PropertyRead>,
                                              nullptr,
                                              {}};
  const guint id = g_dbus_connection_register_object(bus, kSniItemPath, ItemInterface(), &vtable,
                                                     this, nullptr, error.out());
  if (id == 0) return false;
  bus_ = bus;
  object_ = gtkx::ObjectRegistration(bus, id);
  return true;
}

// A newly published item says nothing when it goes: no host knows it
// before it registers, and the host reads its status then.
void SniItem::Withdraw(bool told) {
  if (told) Emit("NewStatus", g_variant_new("(s)", "Passive"));
  object_.reset();
  bus_ = nullptr;
}

UserRequest SniItem::TakeRequest(guint32 time) {
  return {time, std::exchange(activationToken_, {})};
}

void SniItem::Emit(const char* signal, GVariant* parameters) {
  gtkx::Variant owned = gtkx::TakeVariant(parameters);
  if (!object_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kSniItemPath, ItemInterface()->name, signal,
                                owned.get(), nullptr);
}

// A host's calls do what a click on the icon does, and nothing else. The
// reply goes out first: the click may open a modal box, and the host must
// not wait for it to close.
void SniItem::MethodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A host on a Wayland session hands over a token just before the call it
  // is for.
  if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    activationToken_ = token;
    return;
  }
  UserRequest request = TakeRequest(GDK_CURRENT_TIME);
  if (std::strcmp(method, "Activate") == 0) {
    events_.RouteClicked(std::move(request));
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    GdkPoint where{};
    g_variant_get(parameters, "(ii)", &where.x, &where.y);
    // A D-Bus call is no X event, and the event GTK is handling meanwhile
    // (one whose handler runs a modal box) is none of the host's: the menu
    // opens at the X server's time.
    events_.RouteMenuRequested(0, GDK_CURRENT_TIME, {.at = where});
  }
  // SecondaryActivate and Scroll mean nothing to this icon.
}

GVariant* SniItem::PropertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError** error) const {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id") || is("Title")) return g_variant_new_string(title_.c_str());
  if (is("Status")) return g_variant_new_string("Active");  // exported only while shown
  if (is("WindowId")) return g_variant_new_int32(0);
  // No themed icons and no animation: the image is sent as pixels. Hosts
  // read these all the same, and log each one missing.
  if (is("IconName") || is("IconThemePath") || is("OverlayIconName") || is("AttentionIconName") ||
      is("AttentionMovieName")) {
    return g_variant_new_string("");
  }
  if (is("IconPixmap")) return g_variant_ref(pixmaps_.get());
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (is("ToolTip")) {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), hint_.c_str(),
                         "");
  }
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu") && menuExported_) return g_variant_new_object_path(kSniMenuPath);
  // Without a menu the property is left out: GetAll skips it.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

}  // namespace platform::tray
