// The error trap holds the errors of exactly the requests made under it:
// those Xlib has not even sent when the trap is let go, and none of those
// made before it. Outside every trap the program's policy has the last word:
// an error naming another client's resource, or a window of ours that
// another client destroyed and we forgave, is dropped; any other is written
// once to stderr, and the program carries on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// After gtest, which has names that Xlib defines as macros (None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <gdk/gdkx.h>

#include "platform/gtkx/error_trap.h"
#include "platform/gtkx/x_error_policy.h"

namespace {

using platform::gtkx::ErrorTrap;
using platform::gtkx::ForgiveErrorsOn;
using platform::gtkx::InstallXErrorPolicy;

// What the process writes to stderr while one of these stands, read by
// Text(), which ends the capture.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file to capture stderr in");
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }

  std::string Text() {
    Restore();
    // Read where stderr wrote, through the descriptor, not the stream.
    const int fd = fileno(file_);
    if (lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("the captured stderr is unreadable");
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;  // owned
  int saved_ = -1;
};

std::string Hex(XID id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

class ErrorTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    display_ = gdk_display_get_default();
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display_);
    InstallXErrorPolicy(display_);
  }

  void TearDown() override {
    if (other_ != nullptr) XCloseDisplay(other_);
  }

  Window NewWindow(Display* display) const {
    return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  }

  // A window id of our own range that no window has any more.
  Window DeadWindow() const {
    const Window window = NewWindow(xdisplay_);
    XDestroyWindow(xdisplay_, window);
    XSync(xdisplay_, False);
    return window;
  }

  // A second connection: another client, as a tray or a window manager.
  Display* Other() {
    if (other_ == nullptr) other_ = XOpenDisplay(DisplayString(xdisplay_));
    return other_;
  }

  // Destroys window (whoever made it) from the other client.
  void DestroyFromOther(Window window) {
    XDestroyWindow(Other(), window);
    XSync(Other(), False);
  }

  // A request Xlib only queues: its error, if any, comes back later.
  void ChangeProperty(Window window) const {
    const unsigned char nothing = 0;
    XChangeProperty(xdisplay_, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &nothing, 0);
  }

  // A request with a reply, whose error comes back before it returns.
  void QueryPointer(Window window) const {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    XQueryPointer(xdisplay_, window, &root, &child, &rootX, &rootY, &x, &y, &mask);
  }

  // The line the policy writes for an error it reports.
  static std::string Line(const std::string& what) {
    const char* program = g_get_prgname();
    return std::string(program != nullptr ? program : "program") + ": X error " + what +
           "; carried on\n";
  }

  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  Display* other_ = nullptr;  // owned
};

TEST_F(ErrorTrapTest, HoldsTheErrorOfAQueuedRequestAndSaysSo) {
  const Window dead = DeadWindow();
  ErrorTrap trap(display_);
  ChangeProperty(dead);
  EXPECT_TRUE(trap.Failed());
  EXPECT_TRUE(trap.Failed()) << "asked again";
}

TEST_F(ErrorTrapTest, HoldsItWhenLetGoByItsEnd) {
  const Window dead = DeadWindow();
  StderrCapture err;
  {
    const ErrorTrap trap(display_);
    ChangeProperty(dead);
  }
  XSync(xdisplay_, False);
  EXPECT_EQ(err.Text(), "") << "the trap's error went on to the policy";
}

TEST_F(ErrorTrapTest, ReportsNothingForRequestsThatSucceed) {
  const Window window = NewWindow(xdisplay_);
  ErrorTrap trap(display_);
  ChangeProperty(window);
  EXPECT_FALSE(trap.Failed());
  XDestroyWindow(xdisplay_, window);
}

TEST_F(ErrorTrapTest, LeavesTheErrorOfAnEarlierRequestToThePolicy) {
  const Window dead = DeadWindow();
  StderrCapture err;
  ChangeProperty(dead);
  ErrorTrap trap(display_);
  EXPECT_FALSE(trap.Failed());
  EXPECT_EQ(err.Text(), Line("BadWindow (invalid Window parameter) on X_ChangeProperty, resource " +
                             Hex(dead)));
}

// Each case makes one failing request. Under a trap, the trap has its
// error and stderr stays empty; without one, the policy drops it or
// writes the line given, once however often the request fails.
TEST_F(ErrorTrapTest, ThePolicyDropsOtherClientsRacesAndReportsTheRestOnce) {
  struct Case {
    std::string name;
    std::function<void()> request;
    std::string expected;
  };
  std::vector<Case> cases;

  const Window theirs = NewWindow(Other());
  DestroyFromOther(theirs);
  cases.push_back({"a property of another client's destroyed window",
                   [this, theirs] { ChangeProperty(theirs); }, ""});
  cases.push_back({"the pointer on a window manager's frame it destroyed",
                   [this, theirs] { QueryPointer(theirs); }, ""});

  const Window ours = NewWindow(xdisplay_);
  XSync(xdisplay_, False);
  DestroyFromOther(ours);
  cases.push_back(
      {"the pointer on our window that another client destroyed",
       [this, ours] { QueryPointer(ours); },
       Line("BadWindow (invalid Window parameter) on X_QueryPointer, resource " + Hex(ours))});

  const Window dead = DeadWindow();
  cases.push_back(
      {"a property of an id of ours no window has", [this, dead] { ChangeProperty(dead); },
       Line("BadWindow (invalid Window parameter) on X_ChangeProperty, resource " + Hex(dead))});

  const Window forgiven = NewWindow(xdisplay_);
  XSync(xdisplay_, False);
  DestroyFromOther(forgiven);
  ForgiveErrorsOn(forgiven);
  cases.push_back({"a forgiven window",
                   [this, forgiven] {
                     ChangeProperty(forgiven);
                     QueryPointer(forgiven);
                     XMapWindow(xdisplay_, forgiven);
                   },
                   ""});

  // What GTK draws with for a plug its tray destroyed: the server frees a
  // window's pictures with it, and its pixmaps are made on it.
  const Window plug = NewWindow(xdisplay_);
  XRenderPictFormat* format =
      XRenderFindVisualFormat(xdisplay_, DefaultVisual(xdisplay_, DefaultScreen(xdisplay_)));
  ASSERT_NE(format, nullptr);
  const Picture picture = XRenderCreatePicture(xdisplay_, plug, format, 0, nullptr);
  XSync(xdisplay_, False);
  DestroyFromOther(plug);
  cases.push_back(
      {"freeing a picture of our window another client destroyed",
       [this, picture] { XRenderFreePicture(xdisplay_, picture); },
       Line("RenderBadPicture (invalid Picture parameter) on RenderFreePicture, resource " +
            Hex(picture))});
  cases.push_back(
      {"a pixmap on our window another client destroyed",
       [this, plug] { XCreatePixmap(xdisplay_, plug, 4, 4, DefaultDepth(xdisplay_, 0)); },
       Line("BadDrawable (invalid Pixmap or Window parameter) on X_CreatePixmap, resource " +
            Hex(plug))});

  const Pixmap freed =
      XCreatePixmap(xdisplay_, DefaultRootWindow(xdisplay_), 4, 4, DefaultDepth(xdisplay_, 0));
  XFreePixmap(xdisplay_, freed);
  cases.push_back(
      {"drawing on a pixmap of ours already freed",
       [this, freed] { XFillRectangle(xdisplay_, freed, DefaultGC(xdisplay_, 0), 0, 0, 1, 1); },
       Line("BadDrawable (invalid Pixmap or Window parameter) on X_PolyFillRectangle, "
            "resource " +
            Hex(freed))});

  // BadValue names no resource: whatever its value, it is reported.
  cases.push_back({"a pixmap of a depth the screen lacks",
                   [this] { XCreatePixmap(xdisplay_, DefaultRootWindow(xdisplay_), 4, 4, 7); },
                   Line("BadValue (integer parameter out of range for operation) on "
                        "X_CreatePixmap, value 0x7")});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture err;
    {
      ErrorTrap trap(display_);
      c.request();
      EXPECT_TRUE(trap.Failed()) << "under a trap";
    }
    for (int time = 0; time < 2; ++time) {
      c.request();
      XSync(xdisplay_, False);
    }
    EXPECT_EQ(err.Text(), c.expected);
  }
}

// GDK walks down to the window under the pointer, taking each reply's
// child as the next window to ask, until a reply names none: a query that
// failed must name none, or the walk asks the vanished window forever.
TEST_F(ErrorTrapTest, APointerQueryOnAVanishedWindowNamesNoChild) {
  const Window theirs = NewWindow(Other());
  DestroyFromOther(theirs);
  Window root = theirs;
  Window child = theirs;
  int rootX = -1;
  int rootY = -1;
  int x = -1;
  int y = -1;
  unsigned mask = 1;
  EXPECT_FALSE(XQueryPointer(xdisplay_, theirs, &root, &child, &rootX, &rootY, &x, &y, &mask));
  EXPECT_EQ(root, 0U);
  EXPECT_EQ(child, 0U);
}

}  // namespace
