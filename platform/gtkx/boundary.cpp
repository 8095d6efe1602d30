#include "platform/gtkx/boundary.h"

namespace gtkx {
namespace {

ErrorSink* sink = nullptr;  // not owned: the application, while it exists

}  // namespace

void SetErrorSink(ErrorSink* newSink) noexcept { sink = newSink; }

namespace detail {

void Deliver(Report when, std::exception_ptr error) noexcept {
  if (sink == nullptr) return;
  if (when == Report::kWhenIdle) {
    sink->ReportWhenIdle(std::move(error));
  } else {
    sink->Report(error);
  }
}

bool Stopped() noexcept { return sink != nullptr && sink->Stopped(); }

}  // namespace detail
}  // namespace gtkx
