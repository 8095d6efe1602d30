// The application refuses loudly what it does not offer, rather than do
// something else: a message box with buttons other than OK (the caller
// would take an OK box for the answer it asked for), and a second form
// (which it used to free at once, leaving the caller's pointer dangling).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application.h"

namespace {

class TOneForm : public platform::TForm {
 public:
  using TForm::TForm;
  static const platform::FormDescription<TOneForm>& Description();
};

constexpr platform::FormDescription<TOneForm> kDescription = {
    .caption = "one",
    .bounds = platform::TRect{0, 0, 120, 80},
    .position = platform::TPosition::poDesigned,
    .borderStyle = platform::TFormBorderStyle::bsSizeable,
    .windowState = platform::TWindowState::wsNormal,
    .activeControl = nullptr,
    .contextMenu = nullptr,
    .onCreate = nullptr,
    .onCloseQuery = nullptr,
    .onClose = nullptr,
    .onPaint = nullptr,
    .buttons = {},
    .checkBoxes = {},
    .popupMenus = {},
    .trayIcons = {}};

const platform::FormDescription<TOneForm>& TOneForm::Description() { return kDescription; }

// What a message box showed, read off it by the closer below.
struct SeenBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};

// Answers OK to the first message box that opens, once it has noted what
// the box shows.
gboolean CloseBox(gpointer data) {
  auto* seen = static_cast<std::optional<SeenBox>*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && !seen->has_value(); item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    SeenBox box{gtk_window_get_title(GTK_WINDOW(widget)), {}, {}};
    gchar* text = nullptr;
    g_object_get(widget, "text", &text, nullptr);
    box.text = text != nullptr ? text : "";
    g_free(text);
    GList* buttons =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(widget))));
    for (GList* button = buttons; button != nullptr; button = button->next) {
      box.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button->data)));
    }
    g_list_free(buttons);
    *seen = box;
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  }
  g_list_free(toplevels);
  return seen->has_value() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  int argc_ = 1;
  char name_[5] = "test";
  char* args_[2] = {name_, nullptr};
  char** argv_ = args_;
};

TEST_F(ApplicationTest, AMessageBoxHasOneOKButtonAndRefusesOtherButtons) {
  struct Case {
    const char* what;
    unsigned buttons;
    const char* refusal;  // null: the box opens
  };
  const Case cases[] = {
      {"OK", platform::mbOK, nullptr},
      {"Yes and No", platform::mbYes | platform::mbNo,
       "MessageBox offers only the OK button (mbOK)"},
      {"OK and Cancel", platform::mbOK | platform::mbCancel,
       "MessageBox offers only the OK button (mbOK)"},
      {"none", 0, "MessageBox offers only the OK button (mbOK)"},
  };
  platform::TApplication application(argc_, argv_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SeenBox> seen;
    const guint closer = g_timeout_add(20, CloseBox, &seen);
    std::string refusal;
    try {
      application.MessageBox("the text", "the caption", c.buttons);
    } catch (const std::invalid_argument& e) {
      refusal = e.what();
    }
    if (!seen) g_source_remove(closer);
    if (c.refusal != nullptr) {
      EXPECT_EQ(refusal, c.refusal);
      EXPECT_FALSE(seen.has_value()) << "a box opened all the same";
    } else {
      EXPECT_EQ(refusal, "");
      if (!seen) {
        ADD_FAILURE() << "no box opened";
        continue;
      }
      EXPECT_EQ(seen->title, "the caption");
      EXPECT_EQ(seen->text, "the text");
      EXPECT_EQ(seen->buttons, std::vector<std::string>{GTK_STOCK_OK});
    }
  }
}

TEST_F(ApplicationTest, ASecondFormIsRefusedAndTheFirstStaysWhole) {
  platform::TApplication application(argc_, argv_);
  application.Initialize();
  TOneForm* first = nullptr;
  application.CreateForm(first);
  ASSERT_NE(first, nullptr);

  TOneForm* second = nullptr;
  try {
    application.CreateForm(second);
    ADD_FAILURE() << "a second form was made";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "CreateForm was called again: the program has one form");
  }
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(application.Stopped());
  // The first form is still the application's, and alive.
  gtk_window_set_title(first->Window(), "still here");
  EXPECT_STREQ(gtk_window_get_title(first->Window()), "still here");
}

}  // namespace
