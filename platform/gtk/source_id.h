// Owns a main-loop source (a timeout or an idle) by the id GLib hands out:
// the source is removed when its owner dies or takes a new one, so its
// callback never runs for an object that is gone. A source that ends itself
// (its callback returns G_SOURCE_REMOVE) calls Release() first, so that the
// owner does not remove it a second time.
#pragma once

#include <glib.h>

#include <utility>

namespace gtkx {

class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source has ended by itself; forget it without removing it.
  void Release() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace gtkx
