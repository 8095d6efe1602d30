#include "platform/gtkx/boundary.h"

#include <cstdio>
#include <cstdlib>

namespace platform::gtkx {
namespace {

// Not owned: the live registration made last, which links to the ones before.
ErrorSinkRegistration* innermost = nullptr;

}  // namespace

ErrorSinkRegistration::ErrorSinkRegistration(ErrorSink& sink) noexcept
    : sink_(sink), outer_(std::exchange(innermost, this)) {}

ErrorSinkRegistration::~ErrorSinkRegistration() {
  // Normally the innermost; one that ends out of turn leaves the chain intact.
  for (ErrorSinkRegistration** link = &innermost; *link != nullptr; link = &(*link)->outer_) {
    if (*link == this) {
      *link = outer_;
      break;
    }
  }
}

std::string ErrorText(const std::exception_ptr& error, const char* otherwise) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return otherwise;
  }
}

void ReportError(const std::exception_ptr& error) noexcept {
  if (innermost != nullptr) {
    innermost->sink_.Report(error);
    return;
  }
  // A callback ran with nobody to show its error to: a wiring fault, which
  // must not pass unseen.
  std::fprintf(stderr, "An error was caught with no error sink registered: %s\n",
               ErrorText(error, "an unknown error").c_str());
  std::abort();
}

bool Stopped() noexcept { return innermost != nullptr && innermost->sink_.Stopped(); }

}  // namespace platform::gtkx
