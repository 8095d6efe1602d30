// Follows whether the session bus has a StatusNotifierWatcher and whether a
// host (a panel that shows items) is registered with it. Event-driven: the
// watcher's name, its host signals and its PropertiesChanged; the host flag
// is read again only when one of those says it may have changed. Some
// watchers drop a host that leaves the bus without saying so, so a host's
// bus name coming or going counts as such a hint too.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "platform/gtkx/owned_gio.h"

namespace platform::tray {

inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kSniWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kSniWatcherInterface = "org.kde.StatusNotifierWatcher";

class SniHostWatch {
 public:
  // onChange runs after every change of WatcherPresent() or HostPresent(),
  // and whenever the watcher appears anew (items must register again then).
  SniHostWatch(GDBusConnection* bus, std::function<void()> onChange);
  SniHostWatch(const SniHostWatch&) = delete;
  SniHostWatch& operator=(const SniHostWatch&) = delete;

  bool WatcherPresent() const { return watcherPresent_; }
  // A watcher is there and says a host is registered.
  bool HostPresent() const { return watcherPresent_ && hostRegistered_; }
  // Counts the watcher's appearances (from 1): a new one knows no items.
  unsigned WatcherGeneration() const { return generation_; }

 private:
  void Appeared(GDBusConnection* bus, const gchar* name, const gchar* owner);
  void Vanished(GDBusConnection* bus, const gchar* name);
  void WatcherSignal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                     const gchar* interface, const gchar* signal, GVariant* parameters);
  void HostNameChanged(GDBusConnection* bus, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters);
  void HostFlagRead(gtkx::Variant reply, const gtkx::Error& error);
  void ReadHostFlag();
  void SetHostRegistered(bool registered);

  GDBusConnection* bus_;  // not owned: the subscriptions below keep it
  std::function<void()> onChange_;
  bool watcherPresent_ = false;
  bool hostRegistered_ = false;
  unsigned generation_ = 0;
  gtkx::Cancellable reading_;
  gtkx::SignalSubscription hostSignals_;
  gtkx::SignalSubscription propertiesChanged_;
  gtkx::SignalSubscription hostNames_;
  gtkx::NameWatch watch_;  // last: released first, before what its callbacks use
};

}  // namespace platform::tray
