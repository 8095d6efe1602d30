// Owner types for the kinds of C resource the platform holds: a GObject
// reference, memory to g_free, a GBytes reference and a GError. Each releases what it
// owns exactly once, so no code outside this file pairs ref with unref.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace gtkx {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject. Adopt() takes over a reference the caller
// already holds (a *_new() result); Share() adds one of its own.
template <typename T>
class Object {
 public:
  Object() = default;
  static Object Adopt(T* object) { return Object(object); }
  static Object Share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Object(object);
  }
  // Floating references (GtkWidget, GtkObject) become ours, not the parent's.
  static Object Sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return Object(object);
  }

  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }

 private:
  explicit Object(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a g_malloc'd string.
using String = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Owns one reference to an immutable byte buffer.
using Bytes = std::unique_ptr<GBytes, GBytesUnref>;

// Owns a GError; pass out() to functions that report through GError**.
class Error {
 public:
  GError** out() { return &raw_; }
  ~Error() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ != nullptr ? raw_->message : ""; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace gtkx
