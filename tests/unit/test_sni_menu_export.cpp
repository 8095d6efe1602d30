// The tray icon's menu as a StatusNotifierItem host reads it: exported from
// a real menu (the program's own items beside GTK's), read back over D-Bus
// the way hosts read it, with its labels and mnemonics, enabled and shown
// state, in order; a host's click runs the item's OnClick with the host's
// time as the user's request; a change reaches the host as LayoutUpdated or
// as updated properties. libdbusmenu's server connects to the session bus
// itself, once for the process, so these tests run in a process of their
// own, where the tests' one bus is the session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtkx/owned.h"
#include "platform/menus.h"
#include "platform/tray/sni_menu_export.h"
#include "platform/user_request.h"
#include "tests/unit/fake_session_bus.h"

namespace {

using platform::gtkx::Variant;
using traytest::FakeBus;
using traytest::RunUntil;

constexpr const char* kPath = "/StatusNotifierItem/Menu";
constexpr const char* kInterface = "com.canonical.dbusmenu";

// One exported item as a host sees it; a property left out has the
// protocol's default.
struct Shown {
  std::string label;
  std::string type;
  bool enabled;
  bool visible;
  bool operator==(const Shown& other) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& item) {
  return out << "{\"" << item.label << "\", type \"" << item.type << "\", "
             << (item.enabled ? "enabled" : "disabled") << ", "
             << (item.visible ? "visible" : "hidden") << "}";
}

// The session bus of this process: made once and never closed, since the
// process's session connection stays for as long as the process.
FakeBus& SessionBus() {
  static auto* bus = new FakeBus;
  return *bus;
}

class SniMenuExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_NE(bus_.Address(), nullptr);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address(), TRUE);
    // Asked for without blocking: the bus answers from this thread's loop.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer session) {
          *static_cast<platform::gtkx::Object<GDBusConnection>*>(session) =
              platform::gtkx::Object<GDBusConnection>::Adopt(g_bus_get_finish(result, nullptr));
        },
        &session_);
    ASSERT_TRUE(RunUntil([this] { return bool(session_); })) << "no session bus";
    server_ = g_dbus_connection_get_unique_name(session_.get());

    menu_ = std::make_unique<platform::TPopupMenu>("Menu");
    exit_ = std::make_unique<platform::TMenuItem>("Exit", "Exit");
    about_ = std::make_unique<platform::TMenuItem>("About", "About");
    exit_->OnClick = [this](platform::TObject*) { Clicked("Exit"); };
    about_->OnClick = [this](platform::TObject*) { Clicked("About"); };
    menu_->Add(*exit_);
    menu_->Add(*about_);
    // GTK's own items, as any menu may hold them.
    Append(gtk_separator_menu_item_new());
    Append(gtk_menu_item_new_with_mnemonic("_Show_Window"));
    disabled_ = Append(gtk_menu_item_new_with_label("Hide_Wnd"));
    gtk_widget_set_sensitive(disabled_, FALSE);
    gtk_container_add(GTK_CONTAINER(menu_->Widget()), gtk_menu_item_new_with_label("Hidden"));

    export_ = std::make_unique<platform::tray::SniMenuExport>(
        menu_->Widget(), kPath, [this](guint32 time) {
          requestedAt_.push_back(time);
          return platform::UserRequest{time, "token"};
        });
    ASSERT_TRUE(RunUntil([this] { return Layout().size() == 6; })) << "the menu was not served";
  }

  void TearDown() override {
    export_.reset();
    menu_.reset();
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  GtkWidget* Append(GtkWidget* item) {
    gtk_widget_show(item);
    gtk_container_add(GTK_CONTAINER(menu_->Widget()), item);
    return item;
  }

  void Clicked(const std::string& item) {
    clicks_.push_back(item);
    handlingInClick_ = platform::HandlingUserRequest();
  }

  // The root's children, as GetLayout gives them, and their ids.
  std::vector<Shown> Layout(std::vector<int>* ids = nullptr) {
    Variant reply = bus_.Call(server_, kPath, kInterface, "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<Shown> items;
    if (!reply) return items;
    Variant layout(g_variant_get_child_value(reply.get(), 1));
    Variant children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      Variant boxed(g_variant_get_child_value(children.get(), i));
      Variant child(g_variant_get_variant(boxed.get()));
      Shown item{"", "", true, true};
      Variant properties(g_variant_get_child_value(child.get(), 1));
      gint id = 0;
      g_variant_get_child(child.get(), 0, "i", &id);
      if (ids != nullptr) ids->push_back(id);
      const gchar* text = nullptr;
      if (g_variant_lookup(properties.get(), "label", "&s", &text)) item.label = text;
      if (g_variant_lookup(properties.get(), "type", "&s", &text)) item.type = text;
      gboolean flag = FALSE;
      if (g_variant_lookup(properties.get(), "enabled", "b", &flag)) item.enabled = flag;
      if (g_variant_lookup(properties.get(), "visible", "b", &flag)) item.visible = flag;
      items.push_back(item);
    }
    return items;
  }

  // A host's click on the item at index, at time.
  void Click(std::size_t index, guint32 time) {
    std::vector<int> ids;
    Layout(&ids);
    const int id = ids.at(index);
    ASSERT_TRUE(bus_.Call(server_, kPath, kInterface, "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), time)));
  }

  std::size_t SignalsNamed(const char* name) const {
    std::size_t count = 0;
    for (const auto& signal : bus_.signals) {
      if (signal.from == server_ && signal.path == kPath && signal.name == name) ++count;
    }
    return count;
  }

  FakeBus& bus_ = SessionBus();
  platform::gtkx::Object<GDBusConnection> session_;
  std::string server_;  // the session connection's unique name, where the menu is served
  std::unique_ptr<platform::TMenuItem> exit_;
  std::unique_ptr<platform::TMenuItem> about_;
  std::unique_ptr<platform::TMenuItem> added_;
  std::unique_ptr<platform::TPopupMenu> menu_;  // before its items go
  GtkWidget* disabled_ = nullptr;               // not owned: the menu's
  std::unique_ptr<platform::tray::SniMenuExport> export_;
  std::vector<guint32> requestedAt_;
  std::vector<std::string> clicks_;
  std::optional<bool> handlingInClick_;
};

TEST_F(SniMenuExportTest, HostsReadTheItemsInOrderWithTheirLabelsAndState) {
  const std::vector<Shown> expected = {
      // label, type, enabled, visible
      {"Exit", "", true, true},          // a TMenuItem
      {"About", "", true, true},         // a TMenuItem
      {"", "separator", true, true},     // GTK's own items from here
      {"_Show_Window", "", true, true},  // its mnemonic as GTK marks it
      {"Hide__Wnd", "", false, true},    // a plain underscore, doubled
      {"Hidden", "", true, false},
  };
  EXPECT_EQ(Layout(), expected);
}

TEST_F(SniMenuExportTest, AHostsClickRunsTheItemsOnClickWithTheHostsTime) {
  Click(1, 4242);
  ASSERT_TRUE(RunUntil([this] { return !clicks_.empty(); })) << "OnClick never ran";
  EXPECT_EQ(clicks_, std::vector<std::string>{"About"});
  EXPECT_EQ(requestedAt_, std::vector<guint32>{4242});
  EXPECT_EQ(handlingInClick_, true) << "no user's request current in OnClick";
  EXPECT_FALSE(platform::HandlingUserRequest()) << "the request outlived the click";

  Click(0, 4343);
  ASSERT_TRUE(RunUntil([this] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_.back(), "Exit");
  EXPECT_EQ(requestedAt_.back(), 4343u);
}

// What a change of the menu does for a host: the items it reads next, and
// the signal that told it to read them.
struct Change {
  const char* what;
  // added: for an item the change makes, which the test keeps.
  void (*make)(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>& added);
  const char* signal;
  const char* labels;  // of the shown items after the change, each after a comma
};

class SniMenuChangeTest : public SniMenuExportTest,
                          public ::testing::WithParamInterface<std::size_t> {};

GtkWidget* NthItem(GtkWidget* menu, guint index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* item = GTK_WIDGET(g_list_nth_data(children, index));
  g_list_free(children);
  return item;
}

void AppendAnItem(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>& added) {
  added = std::make_unique<platform::TMenuItem>("New", "New");
  menu.Add(*added);
}

void RemoveTheFirst(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>&) {
  gtk_container_remove(GTK_CONTAINER(menu.Widget()), NthItem(menu.Widget(), 0));
}

void HideTheSecond(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>&) {
  gtk_widget_hide(NthItem(menu.Widget(), 1));
}

void ShowTheHidden(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>&) {
  gtk_widget_show(NthItem(menu.Widget(), 5));
}

void RenameTheFirst(platform::TPopupMenu& menu, std::unique_ptr<platform::TMenuItem>&) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(NthItem(menu.Widget(), 0)), "Quit");
}

const Change kChanges[] = {
    {"an item appended", &AppendAnItem, "LayoutUpdated", ",Exit,About,,_Show_Window,Hide__Wnd,New"},
    {"an item removed", &RemoveTheFirst, "LayoutUpdated", ",About,,_Show_Window,Hide__Wnd"},
    {"an item hidden", &HideTheSecond, "ItemsPropertiesUpdated", ",Exit,,_Show_Window,Hide__Wnd"},
    {"an item shown", &ShowTheHidden, "ItemsPropertiesUpdated",
     ",Exit,About,,_Show_Window,Hide__Wnd,Hidden"},
    {"an item renamed", &RenameTheFirst, "ItemsPropertiesUpdated",
     ",Quit,About,,_Show_Window,Hide__Wnd"},
};

TEST_P(SniMenuChangeTest, ReachesTheHost) {
  const Change& change = kChanges[GetParam()];
  const std::size_t before = SignalsNamed(change.signal);
  change.make(*menu_, added_);
  EXPECT_TRUE(RunUntil([&] { return SignalsNamed(change.signal) > before; }))
      << "no " << change.signal << " after " << change.what;
  std::string labels;
  for (const Shown& item : Layout()) {
    if (item.visible) labels += "," + item.label;
  }
  EXPECT_EQ(labels, change.labels) << "after " << change.what;
}

INSTANTIATE_TEST_SUITE_P(Changes, SniMenuChangeTest, ::testing::Range<std::size_t>(0, 5),
                         [](const auto& info) {
                           std::string name = kChanges[info.param].what;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

TEST_F(SniMenuExportTest, AnItemDisabledAfterwardsIsReadDisabled) {
  gtk_widget_set_sensitive(exit_->Widget(), FALSE);
  gtk_widget_set_sensitive(disabled_, TRUE);
  ASSERT_TRUE(RunUntil([this] { return SignalsNamed("ItemsPropertiesUpdated") > 0; }));
  const std::vector<Shown> items = Layout();
  EXPECT_FALSE(items.at(0).enabled);
  EXPECT_TRUE(items.at(4).enabled);
}

}  // namespace
