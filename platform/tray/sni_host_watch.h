// Follows whether the session bus has a StatusNotifierWatcher and whether a
// host (a panel that shows items) is registered with it. Event-driven: the
// watcher's name, its host signals and its PropertiesChanged; the host flag
// is read again only when one of those says it may have changed. Some
// watchers drop a host that leaves the bus without saying so, so a host's
// bus name coming or going counts as such a hint too.
//
// A watcher takes its bus name a moment before it serves its object, and
// answers meanwhile that there is no such object (or method, or interface),
// or not at all: such an answer is no answer, and the flag is read again
// after a short pause, the answer in force standing meanwhile. That is
// "no host" for a watcher that has just started, and whatever the one
// before it said for a watcher that takes the name straight over from
// another (a restart queued behind the old one), so that the icon does not
// leave a host the new watcher is about to confirm. Only a watcher that
// says there is no host, or leaves the bus, or never answers in time,
// counts as one without a host.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <vector>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/tray/backoff.h"

namespace platform::tray {

inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kSniWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kSniWatcherInterface = "org.kde.StatusNotifierWatcher";

// Whether error says the watcher has its name but does not serve yet (no
// object, method or interface there yet, no reply in time, or its name not
// known to the bus yet): worth asking again shortly.
bool SniWatcherNotReady(const gtkx::Error& error);
// The pauses before asking a watcher that is not ready again: 0.1, 0.2,
// 0.4, 0.8 and 1.6 s.
std::vector<guint> SniNotReadyPauses();

class SniHostWatch {
 public:
  // onChange runs after every change of WatcherPresent(), HostPresent() or
  // Answered(), and whenever the watcher appears anew (items must register
  // again then).
  // notReadyPausesMs: the pauses before asking a watcher that is not ready
  // again.
  SniHostWatch(GDBusConnection* bus, std::function<void()> onChange,
               std::vector<guint> notReadyPausesMs = SniNotReadyPauses());
  SniHostWatch(const SniHostWatch&) = delete;
  SniHostWatch& operator=(const SniHostWatch&) = delete;

  bool WatcherPresent() const { return watcherPresent_; }
  // A watcher is there and says a host is registered.
  bool HostPresent() const { return watcherPresent_ && hostRegistered_; }
  // The bus has said whether a watcher is there, and the watcher, if any,
  // whether a host is (or never answered in time, or left).
  bool Answered() const { return answered_; }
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
  // Reads the flag as news of a change: after every pause again.
  void ReadHostFlag();
  void AskForHostFlag();
  void SetHostRegistered(bool registered);

  GDBusConnection* bus_;  // not owned: the subscriptions below keep it
  std::function<void()> onChange_;
  bool watcherPresent_ = false;
  bool hostRegistered_ = false;       // the answer in force
  bool hostBeforeVanishing_ = false;  // the answer of the watcher that left last
  bool answered_ = false;
  unsigned generation_ = 0;
  Backoff notReady_;
  gtkx::Cancellable reading_;
  gtkx::OneShot askAgain_;
  gtkx::OneShot vanishing_;  // tells of a watcher gone, unless another takes over first
  gtkx::SignalSubscription hostSignals_;
  gtkx::SignalSubscription propertiesChanged_;
  gtkx::SignalSubscription hostNames_;
  gtkx::NameWatch watch_;  // last: released first, before what its callbacks use
};

}  // namespace platform::tray
