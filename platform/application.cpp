#include "platform/application.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/graphics/ico_decoder.h"
#include "platform/graphics/icon.h"
#include "platform/gtk/owned_widget.h"
#include "platform/resources.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

constexpr gint kAbortResponse = 1;

std::string TitleFromPath(const char* path) {
  std::string name = path != nullptr ? path : "";
  name = name.substr(name.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred";
  }
}

// Every image of the "MAINICON" resource as the main window's icon, so the
// window manager can pick the size it shows.
void SetApplicationIcon(GtkWindow* mainWindow) {
  auto resource = TResource::Find("MAINICON");
  if (!resource) return;
  const auto bytes = resource->Bytes();
  const auto entries = ico::ListEntries(bytes);
  std::vector<gtkx::Object<GdkPixbuf>> pixbufs;
  GList* list = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pixbufs.push_back(PixbufFromImage(ico::DecodeEntry(bytes, i)));
    list = g_list_append(list, pixbufs.back().get());
  }
  gtk_window_set_icon_list(mainWindow, list);
  g_list_free(list);
}

TApplication::DeferredWork RunNow(std::function<void()> work) {
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  (*held)();
  return held;
}

}  // namespace

TApplication::TApplication(int& argc, char**& argv)
    : argc_(argc), argv_(argv), title_(TitleFromPath(argc > 0 ? argv[0] : nullptr)) {
  Application = this;
}

TApplication::~TApplication() {
  if (pendingSource_ != 0) g_source_remove(pendingSource_);
  if (shownSource_ != 0) g_source_remove(shownSource_);
  mainFormPainted_.Disconnect();
  mainForm_.reset();
  Application = nullptr;
}

void TApplication::Initialize() {
  if (!gtk_init_check(&argc_, &argv_)) {
    throw std::runtime_error("Cannot open the display");
  }
  // GLib parks the threads of one-off work (finding the session bus) and
  // would wake each once more, 15 s later, only to end it.
  g_thread_pool_set_max_idle_time(500);
  windowIcon_ = WhenShown([this] {
    if (mainForm_) SetApplicationIcon(mainForm_->Window());
  });
}

void TApplication::Run() {
  if (terminated_ || !mainForm_) return;
  mainFormPainted_ = gtkx::Connect<gboolean, GdkEventExpose*>(
      mainForm_->Client(), "expose-event", [this](GdkEventExpose*) -> gboolean {
        if (shown_ || shownSource_ != 0) return FALSE;
        // Below the priority of redrawing, so that the controls' first paint
        // goes first too.
        shownSource_ = g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
              auto* application = static_cast<TApplication*>(data);
              application->shownSource_ = 0;
              gtkx::Guarded(0, [&] {
                application->RunDeferredWork();
                return 0;
              });
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        return FALSE;
      });
  mainForm_->Show();
  gtk_main();
}

TApplication::DeferredWork TApplication::WhenShown(std::function<void()> work) {
  if (shown_) return RunNow(std::move(work));
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  whenShown_.push_back(held);
  return held;
}

void TApplication::RunDeferredWork() {
  shown_ = true;
  // Work may ask for more work, which then runs at once.
  for (auto& waiting : std::exchange(whenShown_, {})) {
    if (auto work = waiting.lock()) (*work)();
  }
}

TApplication::DeferredWork WhenShown(std::function<void()> work) {
  if (Application != nullptr) return Application->WhenShown(std::move(work));
  return RunNow(std::move(work));
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  // Every open box ends its own loop first; then the main loop ends.
  for (GtkDialog* dialog : openDialogs_) gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
  if (gtk_main_level() > 0) gtk_main_quit();
}

void TApplication::ForceEnd() {
  exitStatus_ = 1;
  Terminate();
}

gint TApplication::RunModal(GtkDialog* dialog) {
  if (terminated_) return GTK_RESPONSE_NONE;
  openDialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(dialog);
  openDialogs_.erase(std::find(openDialogs_.begin(), openDialogs_.end(), dialog));
  return response;
}

void TApplication::MessageBox(const std::string& text, const std::string& caption,
                              int /*flags: MB_OK is the only kind offered*/) {
  GtkWindow* parent = mainForm_ && mainForm_->Visible() ? mainForm_->Window() : nullptr;
  gtkx::OwnedWidget box(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str()));
  gtk_window_set_title(GTK_WINDOW(box.get()), caption.c_str());
  RunModal(GTK_DIALOG(box.get()));
}

void TApplication::HandleException(const std::exception_ptr& error) noexcept {
  if (terminated_) return;
  if (errorBoxOpen_) {
    // The user is still deciding about the last error; a second one means
    // the program cannot be trusted to go on.
    ForceEnd();
    return;
  }
  try {
    ShowErrorBox(MessageOf(error));
  } catch (...) {
    ForceEnd();
  }
}

void TApplication::HandleExceptionLater(std::exception_ptr error) noexcept {
  if (terminated_) return;
  if (errorBoxOpen_) {
    ForceEnd();
    return;
  }
  if (pendingError_) return;
  pendingError_ = std::move(error);
  pendingSource_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* application = static_cast<TApplication*>(data);
        application->pendingSource_ = 0;
        application->HandleException(std::exchange(application->pendingError_, nullptr));
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void TApplication::ShowErrorBox(const std::string& message) {
  std::string text = message;
  if (text.empty() || text.back() != '.') text += '.';
  if (gdk_display_get_default() == nullptr) {
    // Without a display there is no box to show, and nothing to go on with.
    std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
    ForceEnd();
    return;
  }
  text += "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

  GtkWindow* parent = mainForm_ && mainForm_->Visible() ? mainForm_->Window() : nullptr;
  gtkx::OwnedWidget box(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", text.c_str()));
  gtk_window_set_title(GTK_WINDOW(box.get()), title_.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box.get()), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(box.get()), "_Abort", kAbortResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(box.get()), GTK_RESPONSE_OK);

  errorBoxOpen_ = true;
  struct OpenFlag {
    bool& flag;
    ~OpenFlag() { flag = false; }
  } open{errorBoxOpen_};
  // Closing the box or Escape answers as OK does.
  if (RunModal(GTK_DIALOG(box.get())) == kAbortResponse) ForceEnd();
}

}  // namespace platform

namespace gtkx {

void ReportUncaught(const std::exception_ptr& error) noexcept {
  if (platform::Application != nullptr) platform::Application->HandleException(error);
}

bool DispatchStopped() noexcept {
  return platform::Application != nullptr && platform::Application->Terminated();
}

}  // namespace gtkx
