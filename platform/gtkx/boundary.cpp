#include "platform/gtkx/boundary.h"

#include <cstdio>
#include <cstdlib>

namespace platform::gtkx {
namespace {

ErrorSink* sink = nullptr;  // not owned: the registered one, while it is

}  // namespace

ErrorSinkRegistration::ErrorSinkRegistration(ErrorSink& newSink) noexcept { sink = &newSink; }

ErrorSinkRegistration::~ErrorSinkRegistration() { sink = nullptr; }

void ReportError(const std::exception_ptr& error) noexcept {
  if (sink != nullptr) {
    sink->Report(error);
    return;
  }
  // A callback ran with nobody to show its error to: a wiring fault, which
  // must not pass unseen.
  const char* what = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an unknown error";
  }
  std::fprintf(stderr, "An error was caught with no error sink registered: %s\n", what);
  std::abort();
}

bool Stopped() noexcept { return sink != nullptr && sink->Stopped(); }

}  // namespace platform::gtkx
