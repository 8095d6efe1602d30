// The roots of the component model: every event names its Sender as a
// TObject, every named part of a window is a TComponent, and handlers are
// bound as closures over a form's method.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace platform {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The one close action there is: the program's one form is its main window,
// and closing that ends the run.
enum class TCloseAction { caFree };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& CloseAction)>;

// Binds a method of object as an event handler, as in OnClick := HandleClick.
template <class Object, typename... Args>
auto Bind(Object& object, void (Object::*method)(Args...)) {
  return [&object, method](Args... args) { (object.*method)(std::forward<Args>(args)...); };
}

// Raises an event if a handler is assigned.
template <typename Event, typename... Args>
void Raise(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}

}  // namespace platform
