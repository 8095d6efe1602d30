// An error OnPaint raises is shown once the paint is over, when the loop is
// idle, since no modal box can run while GTK paints; errors that come before
// then are the same failure again and are reported once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/gtkx/boundary.h"

namespace {

class PaintingSink : public platform::gtkx::ErrorSink {
 public:
  explicit PaintingSink(platform::TForm& form) : form_(form) {}

  void Report(const std::exception_ptr& error) noexcept override {
    std::string what;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    }
    // The canvas exists only while the form paints.
    bool painting = true;
    try {
      form_.Canvas();
    } catch (const std::logic_error&) {
      painting = false;
    }
    reports.push_back(what + (painting ? " (during the paint)" : " (after it)"));
  }
  bool Stopped() const noexcept override { return false; }

  std::vector<std::string> reports;

 private:
  platform::TForm& form_;
  platform::gtkx::ErrorSinkRegistration registration_{*this};
};

void RunUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(1000);
  }
}

TEST(FormPaint, AnErrorFromOnPaintIsReportedOnceAfterThePaint) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  platform::EventLoop loop("test");
  platform::FirstPaint firstPaint;
  platform::TForm form(platform::Services{loop, firstPaint});
  PaintingSink sink(form);
  int paints = 0;
  form.OnPaint = [&paints](platform::TObject*) {
    ++paints;
    throw std::runtime_error("The icon data is damaged");
  };
  gtk_window_resize(form.Window(), 120, 80);
  gtk_widget_show(GTK_WIDGET(form.Window()));
  RunUntil([&] { return paints > 0; });
  ASSERT_GT(paints, 0) << "the form was never painted";
  // A second paint before the report has run adds nothing.
  gdk_window_process_updates(form.Client()->window, TRUE);
  form.Invalidate();
  gdk_window_process_updates(form.Client()->window, TRUE);
  RunUntil([&] { return !sink.reports.empty(); });
  EXPECT_EQ(sink.reports, std::vector<std::string>{"The icon data is damaged (after it)"});

  // A later paint's error is a new one.
  const int before = paints;
  form.Invalidate();
  RunUntil([&] { return paints > before && sink.reports.size() > 1; });
  ASSERT_GE(sink.reports.size(), 2u);
  EXPECT_EQ(sink.reports[1], "The icon data is damaged (after it)");
}

}  // namespace
