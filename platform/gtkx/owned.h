// Owner types for the kinds of GLib resource the platform holds: a GObject
// reference, an id an object handed out, memory to g_free (strings, string
// vectors), a GBytes or GVariant reference, a list's cells and a GError.
// Each releases what it owns exactly once, so no code outside these owner
// files pairs ref with unref.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::gtkx {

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

// An id that an object handed out (a signal handler's, an exported
// object's, a subscription's), given back once through Release(object, id)
// when the holder dies, is reset or is moved onto; the holder keeps the
// object alive until then. A moved-from holder holds nothing.
template <typename T, typename Id, auto Release>
class InstanceId {
 public:
  InstanceId() = default;
  InstanceId(T* instance, Id id)
      : instance_(Object<T>::Share(id != 0 ? instance : nullptr)), id_(id) {}
  InstanceId(InstanceId&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  InstanceId& operator=(InstanceId&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~InstanceId() { reset(); }

  void reset() {
    if (id_ != 0) Release(instance_.get(), std::exchange(id_, 0));
    instance_.reset();
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  Object<T> instance_;
  Id id_ = 0;
};

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Owns one g_malloc'd block: a string, or the array of a string vector whose
// strings belong to someone else (g_variant_get_strv).
template <typename T>
using Memory = std::unique_ptr<T, GFree>;
using String = Memory<gchar>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Owns one reference to an immutable byte buffer.
using Bytes = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// Owns one (non-floating) reference to a variant.
using Variant = std::unique_ptr<GVariant, GVariantUnref>;

// Takes over a variant as GDBus returns it (full) or as a g_variant_new()
// makes it (floating).
inline Variant TakeVariant(GVariant* variant) {
  return Variant(variant != nullptr ? g_variant_take_ref(variant) : nullptr);
}

// Owns the cells of a GList, not what they point to: the list only names
// data that lives elsewhere for as long as the list is read.
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List() { g_list_free(head_); }

  void Append(gpointer data) { head_ = g_list_append(head_, data); }
  GList* get() const { return head_; }

 private:
  GList* head_ = nullptr;
};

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
  GError* get() const { return raw_; }
  bool Matches(GQuark domain, gint code) const { return g_error_matches(raw_, domain, code); }
  std::string message() const { return raw_ != nullptr ? raw_->message : ""; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace platform::gtkx
