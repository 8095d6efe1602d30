// Owner of a GtkWidget tree. A widget is destroyed, not merely unreferenced:
// destroying it takes it out of its toplevel or container and releases the
// children, while our own reference keeps the C object valid until we are
// done with it.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtkx/owned.h"

namespace platform::gtkx {

class OwnedWidget {
 public:
  OwnedWidget() = default;
  // Takes a fresh widget: sinks a floating reference, or adds one to a
  // toplevel that GTK already holds.
  explicit OwnedWidget(GtkWidget* widget) : ref_(Object<GtkWidget>::Sink(widget)) {}
  OwnedWidget(OwnedWidget&&) = default;
  OwnedWidget& operator=(OwnedWidget&& other) noexcept {
    if (this != &other) {
      Destroy();
      ref_ = std::move(other.ref_);
    }
    return *this;
  }
  ~OwnedWidget() { Destroy(); }

  GtkWidget* get() const { return ref_.get(); }

 private:
  void Destroy() {
    if (ref_) gtk_widget_destroy(ref_.get());
    ref_.reset();
  }
  Object<GtkWidget> ref_;
};

}  // namespace platform::gtkx
