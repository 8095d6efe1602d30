#include "platform/tray/sni_route.h"

#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/gtkx/async_reply.h"
#include "platform/gtkx/boundary.h"
#include "platform/gtkx/method_call.h"
#include "platform/tray/sni_pixmap.h"

namespace platform::tray {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// What the host may read and call: the protocol's properties, with
// IconThemePath, which hosts commonly read. GDBus checks every call against
// it, so the handlers below only see well-typed arguments. There is no
// Ayatana label (XAyatanaLabel, with its guide): MATE's notification area
// shows that property, even empty, as text in place of the image, so the
// item would be drawn as an empty label.
constexpr const char* kItemXml = R"xml(<node>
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

GDBusInterfaceInfo* ItemInterface() {
  // Parsed once and kept for the life of the process: GDBus holds on to it
  // for every registration.
  static gtkx::NodeInfo node(g_dbus_node_info_new_for_xml(kItemXml, nullptr));
  return node->interfaces[0];
}

int NextItemNumber() {
  static int items = 0;
  return ++items;
}

void Warn(const char* what, const gtkx::Error& error) {
  g_warning("%s: %s", what, error.message().c_str());
}

}  // namespace

SniRoute::SniRoute(TrayRouteEvents& events, GDBusConnection* bus, std::string title,
                   std::function<void()> onAreaChange)
    : events_(events),
      bus_(gtkx::Object<GDBusConnection>::Share(bus)),
      title_(std::move(title)),
      onAreaChange_(std::move(onAreaChange)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(NextItemNumber())),
      menuPath_(std::string(kItemPath) + "/Menu"),
      pixmaps_(SniPixmaps(nullptr)),
      hosts_(bus, [this] { HostsChanged(); }) {}

SniRoute::~SniRoute() { Withdraw(); }

bool SniRoute::AreaPresent() const {
  return hosts_.HostPresent() && refusedBy_ != hosts_.WatcherGeneration();
}

void SniRoute::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    Publish();
  } else {
    Withdraw();
  }
}

void SniRoute::SetHint(const std::string& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  Emit("NewToolTip", nullptr);
}

void SniRoute::SetImage(GdkPixbuf* pixbuf) {
  pixmaps_ = SniPixmaps(pixbuf);
  Emit("NewIcon", nullptr);
}

void SniRoute::SetMenu(GtkWidget* menu) {
  if (menu == menu_) return;
  menu_ = menu;
  if (item_) ExportMenu();
}

// The item's connection is opened anew for each showing; its unique name is
// the item's identity on the bus until Withdraw closes it.
void SniRoute::Publish() {
  gtkx::Error error;
  gtkx::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) {
    CannotOffer(error);
    return;
  }
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting_.Renew(),
      gtkx::ReplyThunk<gtkx::FinishNewConnection, &SniRoute::ItemBusReady>, this);
}

void SniRoute::ItemBusReady(gtkx::Object<GDBusConnection> itemBus, const gtkx::Error& error) {
  if (!itemBus) {
    CannotOffer(error);
    return;
  }
  Offer(std::move(itemBus));
}

// The object first, then the registration: a host that hears of the item
// can read it at once.
void SniRoute::Offer(gtkx::Object<GDBusConnection> itemBus) {
  static const GDBusInterfaceVTable vtable = {gtkx::MethodCallThunk<&SniRoute::MethodCalled>,
                                              gtkx::Thunk<&SniRoute::PropertyRead>,
                                              nullptr,
                                              {}};
  gtkx::Error error;
  const guint id = g_dbus_connection_register_object(itemBus.get(), kItemPath, ItemInterface(),
                                                     &vtable, this, nullptr, error.out());
  if (id == 0) {
    CannotOffer(error);
    return;
  }
  itemBus_ = std::move(itemBus);
  // A connection that closes under a shown item (the bus daemon going)
  // takes the item with it; the watch on the other connection hears the
  // rest.
  itemBusClosed_ =
      gtkx::Connect<void, gboolean, GError*>(itemBus_.get(), "closed", [this](gboolean, GError*) {
        if (visible_) GiveUp();
      });
  item_ = gtkx::ObjectRegistration(itemBus_.get(), id);
  ExportMenu();
  registration_ =
      std::make_unique<SniRegistration>(itemBus_.get(), kItemPath, busName_, [this] { GiveUp(); });
  registeredWith_ = 0;
  RegisterWithWatcher();
}

// A host that knows the item hears it turn Passive first; closing the
// connection then takes it off every watcher and host. (A newly published
// item says nothing: no host knows it before it registers, and the host
// reads its status then.)
void SniRoute::Withdraw() {
  connecting_.Cancel();
  if (registration_ && registration_->Registered()) {
    Emit("NewStatus", g_variant_new("(s)", "Passive"));
  }
  registration_.reset();
  item_.reset();
  menuRelay_.reset();
  menuChoices_.clear();
  menuServer_.reset();
  registeredWith_ = 0;
  itemBusClosed_ = gtkx::Connection();
  if (itemBus_) {
    // Closed once what is queued (the Passive status) has gone out; the
    // flush keeps the connection alive until then. The callback reaches
    // nothing of the route and calls only C, so it needs no boundary.
    g_dbus_connection_flush(
        itemBus_.get(), nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer) noexcept {
          g_dbus_connection_flush_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          g_dbus_connection_close(G_DBUS_CONNECTION(bus), nullptr, nullptr, nullptr);
        },
        nullptr);
  }
  itemBus_.reset();
}

// The menu's server exports on the shared connection; the relay offers it
// beside the item.
void SniRoute::ExportMenu() {
  menuRelay_.reset();
  menuChoices_.clear();
  menuServer_.reset();
  if (menu_ == nullptr) return;
  menuServer_ = gtkx::Object<DbusmenuServer>::Adopt(dbusmenu_server_new(menuPath_.c_str()));
  auto root = gtkx::Object<DbusmenuMenuitem>::Adopt(dbusmenu_gtk_parse_menu_structure(menu_));
  dbusmenu_server_set_root(menuServer_.get(), root.get());
  ChooseWithHostTime(root.get());
  menuRelay_ = std::make_unique<SniMenuRelay>(itemBus_.get(), bus_.get(), menuPath_);
}

// A host's click on an item (the "clicked" event) activates the item's
// menu item with the host's time current, and the host's token if one came
// for it, so that what the item opens is taken for the user's request. The
// activation is the one the item would make itself.
void SniRoute::ChooseWithHostTime(DbusmenuMenuitem* item) {
  menuChoices_.push_back(gtkx::Connect<gboolean, const gchar*, GVariant*, guint>(
      item, "event::" DBUSMENU_MENUITEM_EVENT_ACTIVATED,
      [this, item](const gchar*, GVariant*, guint timestamp) -> gboolean {
        const UserRequestScope scope({timestamp, std::exchange(activationToken_, {})});
        g_signal_emit_by_name(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, timestamp);
        return TRUE;
      }));
  for (GList* child = dbusmenu_menuitem_get_children(item); child != nullptr; child = child->next) {
    ChooseWithHostTime(DBUSMENU_MENUITEM(child->data));
  }
}

// Each watcher that appears learns of the item once; a watcher that
// restarts forgets it and is told again.
void SniRoute::RegisterWithWatcher() {
  if (!registration_ || !hosts_.WatcherPresent()) return;
  if (registeredWith_ == hosts_.WatcherGeneration()) return;
  registeredWith_ = hosts_.WatcherGeneration();
  registration_->Start();
}

void SniRoute::CannotOffer(const gtkx::Error& error) {
  Warn("The tray icon cannot be offered to the notification area", error);
  GiveUp();
}

// The watcher will not keep the item: this route stops counting as a
// notification area until a new watcher comes. The switch is made from the
// main loop, since it withdraws what may be calling here.
void SniRoute::GiveUp() {
  refusedBy_ = hosts_.WatcherGeneration();
  if (!givingUp_.Pending()) givingUp_.StartTimeout(0, [this] { onAreaChange_(); });
}

void SniRoute::HostsChanged() {
  RegisterWithWatcher();
  onAreaChange_();
}

void SniRoute::Emit(const char* signal, GVariant* parameters) {
  gtkx::Variant owned = gtkx::TakeVariant(parameters);
  if (!item_) return;
  g_dbus_connection_emit_signal(itemBus_.get(), nullptr, kItemPath, kItemInterface, signal,
                                owned.get(), nullptr);
}

// A host's calls do what a click on the icon does, and nothing else. The
// reply goes out first: the click may open a modal box, and the host must
// not wait for it to close.
void SniRoute::MethodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A host on a Wayland session hands over a token just before the call it
  // is for; it is good for that call only.
  if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    activationToken_ = token;
    return;
  }
  UserRequest request{GDK_CURRENT_TIME, std::exchange(activationToken_, {})};
  if (std::strcmp(method, "Activate") == 0) {
    events_.RouteClicked(std::move(request));
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    GdkPoint where{};
    g_variant_get(parameters, "(ii)", &where.x, &where.y);
    events_.RouteMenuRequested(0, gtk_get_current_event_time(), {.at = where});
  }
  // SecondaryActivate and Scroll mean nothing to this icon.
}

GVariant* SniRoute::PropertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error) const {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id") || is("Title")) return g_variant_new_string(title_.c_str());
  if (is("Status")) return g_variant_new_string(visible_ ? "Active" : "Passive");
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
  if (is("Menu") && menuServer_) return g_variant_new_object_path(menuPath_.c_str());
  // Without a menu the property is left out: GetAll skips it.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

}  // namespace platform::tray
