// Tells the StatusNotifierWatcher of one shown item, and keeps it told.
//
// The item registers by its object path: the watcher then ties it to the
// unique name of the connection it lives on, so the item leaves every host
// when that connection closes, and no host watches a well-known name that
// could be read out of order with the item's properties. A watcher that
// takes only bus names gets a well-known name instead. Some watchers drop an
// item they have taken (a race of their own): it is registered again after
// a pause that doubles each time, and a watcher that goes on dropping it is
// given up on, so that the icon can be shown elsewhere. A watcher that has
// its name but does not serve yet is asked again after a short pause, as
// the host watch does: that is no refusal, of the path or of the item.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/gtkx/one_shot.h"
#include "platform/gtkx/owned_gio.h"
#include "platform/tray/backoff.h"

namespace platform::tray {

// The program's first pause: what watchers that drop items need to settle.
inline constexpr guint kSniFirstPauseMs = 500;
// Drops in a row that are taken back; one more and the watcher is given up
// on (after 0.5 + 1 + 2 + 4 s of trying, with the program's pauses).
inline constexpr int kSniMaxRetries = 4;

class SniRegistration {
 public:
  // itemBus is the connection the item is exported on, at itemPath; the
  // well-known name is owned only for a watcher that refuses the path.
  // onRefused runs once the watcher has dropped or refused the item too
  // often; it may destroy this object. firstPauseMs: the pause before the
  // first registration again; it doubles each time.
  SniRegistration(GDBusConnection* itemBus, const char* itemPath, std::string wellKnownName,
                  std::function<void()> onRefused, guint firstPauseMs = kSniFirstPauseMs);
  SniRegistration(const SniRegistration&) = delete;
  SniRegistration& operator=(const SniRegistration&) = delete;

  // Registers with the watcher now on the bus, as a first time (once a
  // watcher has refused the path, the name stays in use).
  void Start();
  // The watcher has taken the item and not dropped it since.
  bool Registered() const { return registered_; }

 private:
  void Replied(gtkx::Variant reply, const gtkx::Error& error);
  void NameAcquired(GDBusConnection* bus, const gchar* name);
  void NameLost(GDBusConnection* bus, const gchar* name);
  void WatcherSignal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                     const gchar* interface, const gchar* signal, GVariant* parameters);
  void Register();
  void ItemsListed(GVariant* entries);
  void Dropped();
  bool Names(const char* entry) const;

  GDBusConnection* bus_;  // not owned: the item keeps it for longer than this
  const char* itemPath_;  // not owned: a constant
  const std::string wellKnownName_;
  std::function<void()> onRefused_;
  bool byName_ = false;  // the watcher would not take the path
  bool nameOwned_ = false;
  bool registered_ = false;
  bool seenListed_ = false;  // the watcher's list names items in a form we read
  Backoff drops_;
  Backoff notReady_;
  gtkx::Cancellable calling_;
  gtkx::OneShot retry_;
  gtkx::NameOwnership name_;
  gtkx::SignalSubscription unregistered_;
  gtkx::SignalSubscription listChanged_;
};

}  // namespace platform::tray
