// Building a form from its description: components land in the form's
// fields with their handlers bound, OnCreate runs last, and a description
// that names a component it does not hold fails loudly at start-up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/form_loader.h"

namespace {

using platform::TObject;

// A right click on widget, as the window system delivers it (GTK drops a
// click on a window that is not viewable): whether menu opened.
bool RightClickOpens(GtkWidget* widget, platform::TPopupMenu& menu) {
  if (widget == nullptr) return false;
  GdkEventButton click{};
  click.type = GDK_BUTTON_PRESS;
  click.window = widget->window;
  click.send_event = TRUE;
  click.time = GDK_CURRENT_TIME;
  click.button = 3;
  gtk_widget_event(widget, reinterpret_cast<GdkEvent*>(&click));
  const bool opened = gtk_widget_get_visible(menu.Widget());
  gtk_menu_popdown(GTK_MENU(menu.Widget()));
  return opened;
}

// The window a shown tray icon offers to a tray (its XEmbed plug), or null
// while no tray can hear of the icon.
GtkWidget* TrayIconWindow() {
  const std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(),
                                                                 &g_list_free);
  for (GList* cell = toplevels.get(); cell != nullptr; cell = cell->next) {
    if (GTK_IS_PLUG(cell->data)) return GTK_WIDGET(cell->data);
  }
  return nullptr;
}

class TTestForm : public platform::TForm {
 public:
  using TForm::TForm;

  platform::TButton* btnFirst = nullptr;
  platform::TButton* btnSecond = nullptr;
  platform::TCheckBox* chkBox = nullptr;
  platform::TMenuItem* MenuItem1 = nullptr;
  platform::TPopupMenu* Menu = nullptr;
  platform::tray::TTrayIcon* Tray = nullptr;
  std::vector<std::string> calls;

  // What a user finds of the tray icon as the form is created: hidden, and
  // once shown, a right click on it opens the menu.
  void FormCreate(TObject*) {
    std::string seen = "create, tray ";
    seen += TrayIconWindow() == nullptr ? "hidden" : "shown";
    Tray->SetVisible(true);
    seen += RightClickOpens(TrayIconWindow(), *Menu) ? ", its menu opens" : ", no menu";
    Tray->SetVisible(false);
    calls.push_back(seen);
  }
  void FirstClick(TObject* Sender) {
    calls.push_back("first by " + static_cast<platform::TComponent*>(Sender)->Name());
  }
  void BoxChange(TObject*) { calls.push_back(chkBox->Checked() ? "ticked" : "unticked"); }
  void ItemClick(TObject*) { calls.push_back("item"); }
};

// A right click on the shown form's client area: whether the menu opened.
bool RightClickOpensMenu(TTestForm& form) {
  gtk_widget_show_now(GTK_WIDGET(form.Window()));
  const bool opened = RightClickOpens(form.Client(), *form.Menu);
  form.Hide();
  return opened;
}

using F = TTestForm;
using platform::TRect;

constexpr platform::ButtonDescription<F> kButtons[] = {
    {"btnFirst", &F::btnFirst, TRect{10, 50, 80, 30}, "First", 1, &F::FirstClick},
    {"btnSecond", &F::btnSecond, TRect{10, 10, 80, 30}, "Second", 0, nullptr},
};
constexpr platform::CheckBoxDescription<F> kBoxes[] = {
    {"chkBox", &F::chkBox, TRect{10, 90, 80, 20}, "Box", 2, false, &F::BoxChange},
};
constexpr platform::MenuItemDescription<F> kItems[] = {
    {"MenuItem1", &F::MenuItem1, "Item", &F::ItemClick},
};
constexpr platform::PopupMenuDescription<F> kMenus[] = {{"Menu", &F::Menu, kItems}};
constexpr platform::TrayIconDescription<F> kTrays[] = {
    {"Tray", &F::Tray, false, "Menu", "TRAYIMAGE"},
};

constexpr platform::FormDescription<F> Describe(const char* activeControl, const char* menu) {
  return {.caption = "test",
          .bounds = TRect{0, 0, 200, 150},
          .position = platform::TPosition::poDesigned,
          .borderStyle = platform::TFormBorderStyle::bsSizeable,
          .windowState = platform::TWindowState::wsNormal,
          .activeControl = activeControl,
          .contextMenu = menu,
          .onCreate = &F::FormCreate,
          .onCloseQuery = nullptr,
          .onClose = nullptr,
          .onPaint = nullptr,
          .buttons = kButtons,
          .checkBoxes = kBoxes,
          .popupMenus = kMenus,
          .trayIcons = kTrays};
}

class FormDescriptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  platform::EventLoop loop_{"test"};
  platform::FirstPaint firstPaint_;
  const platform::Services services_{loop_, firstPaint_};
};

TEST_F(FormDescriptionTest, FieldsHandlersAndCreateInOrder) {
  TTestForm form(services_);
  platform::LoadForm(form, Describe("btnSecond", "Menu"));
  ASSERT_NE(form.btnFirst, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(form.btnFirst->Widget())), "First");
  EXPECT_FALSE(form.Tray->Icon().Empty());
  EXPECT_EQ(form.Tray->Icon().Width(), 22);

  gtk_button_clicked(GTK_BUTTON(form.btnFirst->Widget()));
  gtk_button_clicked(GTK_BUTTON(form.btnSecond->Widget()));  // bound to nothing
  form.chkBox->SetChecked(true);
  form.chkBox->SetChecked(true);  // no change, no event
  form.chkBox->SetChecked(false);
  gtk_menu_item_activate(GTK_MENU_ITEM(form.MenuItem1->Widget()));
  EXPECT_EQ(form.calls,
            (std::vector<std::string>{"create, tray hidden, its menu opens", "first by btnFirst",
                                      "ticked", "unticked", "item"}));
  EXPECT_EQ(gtk_window_get_focus(form.Window()), form.btnSecond->Widget());

  EXPECT_TRUE(RightClickOpensMenu(form));

  TTestForm plain(services_);
  platform::LoadForm(plain, Describe("btnSecond", nullptr));
  EXPECT_FALSE(RightClickOpensMenu(plain)) << "a form described with no context menu opened one";
}

TEST_F(FormDescriptionTest, UnknownNamesFailWithAMessageThatSaysWhich) {
  struct Case {
    const char* activeControl;
    const char* menu;
    const char* message;
  };
  const Case cases[] = {
      {"btnMissing", "Menu", "The window description names the control \"btnMissing\""},
      {"btnFirst", "NoMenu", "The window description names the menu \"NoMenu\""},
      {"Menu", "Menu", "The window description names the control \"Menu\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TTestForm form(services_);
    try {
      platform::LoadForm(form, Describe(c.activeControl, c.menu));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_TRUE(form.calls.empty()) << "OnCreate ran for a broken description";
  }
}

}  // namespace
