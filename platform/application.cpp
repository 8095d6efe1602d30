#include "platform/application.h"

#include <cstdio>
#include <stdexcept>

#include "platform/graphics/window_icons.h"
#include "platform/gtkx/x_error_policy.h"
#include "platform/resources.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

std::string TitleFromPath(const char* path) {
  std::string name = path != nullptr ? path : "";
  name = name.substr(name.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

TApplication::TApplication(int& argc, char**& argv)
    : argc_(argc), argv_(argv), loop_(TitleFromPath(argc > 0 ? argv[0] : nullptr)) {
  Application = this;
}

TApplication::~TApplication() {
  // The form's components may still report errors while they go.
  mainForm_.reset();
  Application = nullptr;
}

void TApplication::Initialize() {
  if (!gtk_init_check(&argc_, &argv_)) {
    throw std::runtime_error("Cannot open the display");
  }
  // Before any window: an X error of the first request already meets it.
  gtkx::InstallXErrorPolicy(gdk_display_get_default());
  // GLib parks the threads of one-off work (finding the session bus) and
  // would wake each once more, 15 s later, only to end it.
  g_thread_pool_set_max_idle_time(500);
  windowIcons_ = firstPaint_.WhenShown([this] {
    auto resource = TResource::Find("MAINICON");
    if (mainForm_ && resource) graphics::SetWindowIcons(mainForm_->Window(), resource->Bytes());
  });
}

void TApplication::Run() {
  if (Stopped() || !mainForm_) return;
  firstPaint_.Watch(mainForm_->Client());
  mainForm_->Show();
  gtk_main();
}

void TApplication::Stop() { loop_.Stop(); }

void TApplication::ForceEnd() {
  exitStatus_ = 1;
  Stop();
}

void TApplication::MessageBox(const std::string& text, const std::string& caption,
                              unsigned buttons) {
  if (buttons != mbOK) throw std::invalid_argument("MessageBox offers only the OK button (mbOK)");
  ShowMessageBox(loop_, text, caption);
}

TModalResult MessageDlg(const std::string& message, TMsgDlgType type, unsigned buttons,
                        int /*helpContext*/) {
  if (Application == nullptr) throw std::logic_error("MessageDlg needs the application");
  return ShowMessageDlg(Application->loop_, message, type, buttons);
}

void TApplication::HandleException(const std::exception_ptr& error) noexcept {
  if (Stopped()) return;
  if (errorBoxOpen_) {
    // The user is still deciding about the last error; a second one means
    // the program cannot be trusted to go on.
    ForceEnd();
    return;
  }
  try {
    std::string text = gtkx::ErrorText(error, "An unknown error occurred");
    if (text.empty() || text.back() != '.') text += '.';
    if (gdk_display_get_default() == nullptr) {
      // Without a display there is no box to show, and nothing to go on with.
      std::fprintf(stderr, "%s: %s\n", Title().c_str(), text.c_str());
      ForceEnd();
      return;
    }
    text += "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

    errorBoxOpen_ = true;
    struct OpenFlag {
      bool& flag;
      ~OpenFlag() { flag = false; }
    } open{errorBoxOpen_};
    if (ShowErrorBox(loop_, text, Title()) == ErrorBoxChoice::kAbort) ForceEnd();
  } catch (...) {
    ForceEnd();
  }
}

}  // namespace platform
