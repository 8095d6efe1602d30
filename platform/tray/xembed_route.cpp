#include "platform/tray/xembed_route.h"

#include <gdk/gdkx.h>

#include <array>
#include <string>
#include <utility>

#include "platform/graphics/icon.h"
#include "platform/gtkx/error_trap.h"
#include "platform/gtkx/foreign_window.h"

namespace platform::tray {

namespace {

// When to look, in milliseconds after docking, whether the tray has mapped
// the icon. The first look leaves a tray time to handle the dock request and
// start following the icon's flags; the later ones, twice as far apart
// each, cover a tray slowed down by a busy machine. After the last one
// nothing wakes the program again.
constexpr std::array<guint, 4> kMapChecks = {250, 500, 1000, 2000};

// What GTK gives a window that asks for no size, as the icon without its
// image does, until someone sizes it: no tray's size for an icon.
constexpr int kEmptyWindowSize = 200;

}  // namespace

std::vector<guint> DefaultRedockPauses() { return {500, 1000, 2000, 4000}; }

XEmbedRoute::XEmbedRoute(TrayRouteEvents& events, std::vector<guint> redockPausesMs)
    : events_(events),
      screen_(gdk_screen_get_default()),
      manager_(
          screen_, [this] { NewTray(); }, [this] { OwnerChanged(); }),
      backoff_(std::move(redockPausesMs)) {}

XEmbedRoute::~XEmbedRoute() {
  redock_.Cancel();
  DropIcon();
}

// A new status icon shows itself at once, and asks a tray that is there to
// dock it. A tray that destroys what it docks may destroy that window while
// GTK still makes requests on it, and the trap holds their errors.
void XEmbedRoute::MakeIcon() {
  manager_.WrapOwner();
  GdkDisplay* display = gdk_screen_get_display(screen_);
  {
    const gtkx::ErrorTrap trap(display);
    // GTK looks the manager up under a grab of the server of its own, which
    // ends this one: held from here, both see the same owner.
    XGrabServer(GDK_DISPLAY_XDISPLAY(display));
    askedOf_ = manager_.Owner();
    icon_ = gtkx::Object<GtkStatusIcon>::Adopt(gtk_status_icon_new());
    XUngrabServer(GDK_DISPLAY_XDISPLAY(display));
  }
  // The status icon's own "activate" comes on the press; a click is the
  // release of the primary button.
  release_ = gtkx::Connect<gboolean, GdkEventButton*>(icon_.get(), "button-release-event",
                                                      [this](GdkEventButton* event) -> gboolean {
                                                        if (event->button != 1) return FALSE;
                                                        events_.RouteClicked({event->time, {}});
                                                        return TRUE;
                                                      });
  popupMenu_ = gtkx::Connect<void, guint, guint>(
      icon_.get(), "popup-menu", [this](guint button, guint time) {
        // An open menu may outlive the icon it was opened from. It goes by
        // the icon docked now, if any; otherwise it stays where GTK put it,
        // at the pointer.
        events_.RouteMenuRequested(button, time, {.at = std::nullopt, .byStatusIcon = &icon_});
      });
  // The icon's size is GTK's own guess (its window's default, 200 px) until
  // a tray has docked the icon and sized it: till then it has no image,
  // since a tray that sizes an icon once, by the size it asks for, would
  // keep it at the full image's. A tray may size the icon's window before
  // it takes the window in: that size counts once the icon is docked.
  sized_ = false;
  heardSize_ = 0;
  sizeChanged_ =
      gtkx::Connect<gboolean, gint>(icon_.get(), "size-changed", [this](gint size) -> gboolean {
        heardSize_ = size;
        if (gtk_status_icon_is_embedded(icon_.get())) SizedBy(size);
        return TRUE;
      });
  embedded_ =
      gtkx::Connect<void, GParamSpec*>(icon_.get(), "notify::embedded", [this](GParamSpec*) {
        if (!gtk_status_icon_is_embedded(icon_.get())) {
          mapCheck_.Cancel();
          return;
        }
        dockedInto_ = manager_.Owner();
        if (!sized_ && heardSize_ > 0 && heardSize_ != kEmptyWindowSize) SizedBy(heardSize_);
        GtkPlug* plug = Plug();
        // Every dock is into a new socket of the tray, and hiding the icon
        // makes the tray destroy it.
        GdkWindow* socket = plug != nullptr ? gtk_plug_get_socket_window(plug) : nullptr;
        if (socket != nullptr) gtkx::ReleaseWhenDestroyed(socket);
        mapChecksDone_ = 0;
        mapCheck_.StartTimeout(kMapChecks.front(), [this] { CheckMapped(); });
        if (plug != nullptr) {
          plugWatch_ =
              std::make_unique<gtkx::PlugDestructionWatch>(plug, [this] { ReplaceIcon(); });
        }
      });
  // GTK looks the manager up again whenever the manager it knew goes: the
  // icon's window is made anew then, and the lookup has just run when the
  // handlers hear of it. (Only another client changing the owner between
  // the two could tell them apart.)
  if (GtkPlug* plug = Plug()) {
    realized_ = gtkx::Connect<void>(plug, "realize", [this] { askedOf_ = manager_.Owner(); });
  }
  gtk_status_icon_set_tooltip_text(icon_.get(), hint_.c_str());
}

// Dropping the status icon destroys its plug, window and all, as hiding it
// does.
void XEmbedRoute::DropIcon() {
  plugWatch_.reset();
  mapCheck_.Cancel();
  // The signal handlers hold references to the icon and its plug too.
  realized_.Disconnect();
  release_.Disconnect();
  popupMenu_.Disconnect();
  sizeChanged_.Disconnect();
  embedded_.Disconnect();
  icon_.reset();
  askedOf_ = None;
}

// Runs inside GDK's handling of the plug window's destruction, or of its
// return to the root window from a dying tray's save-set, before GDK acts
// on it. Dropping the status icon destroys its plug, window and all, the
// way GDK expects; the requests that makes on a dead window fail, and the
// trap holds exactly those errors.
void XEmbedRoute::ReplaceIcon() {
  // A tray that died has given up the selection by the time its windows'
  // destruction or save-set is heard; one that still holds it let the icon
  // go itself.
  const bool trayStays = dockedInto_ != None && manager_.Owner() == dockedInto_;
  {
    const gtkx::ErrorTrap trap(gdk_screen_get_display(screen_));
    DropIcon();
  }
  if (!trayStays) {
    Redock();
    return;
  }
  // Docked again at once, the icon would be destroyed again at once.
  waiting_ = true;
  if (const auto pause = backoff_.Struck(g_get_monotonic_time() / 1000)) {
    redock_.StartTimeout(*pause, [this] { Redock(); });
  }
}

// The new icon gets the tray icon's whole state, as a route taking over
// from another does.
void XEmbedRoute::Redock() {
  waiting_ = false;
  redock_.Cancel();
  events_.RouteReplayState(*this);
}

// Runs before the tray icons hear of the new tray, so that a waiting icon is
// shown in time to dock into it.
void XEmbedRoute::NewTray() {
  backoff_.Reset();
  if (waiting_) {
    Redock();
    return;
  }
  // A status icon that knows no manager looks it up as soon as this returns.
  if (icon_ && askedOf_ == None) askedOf_ = manager_.Owner();
}

// Runs before any announcement of the new owner reaches the tray icons, so
// that the owner's announcement, if it makes one, finds the new icon asking.
void XEmbedRoute::OwnerChanged() {
  const Window owner = manager_.Owner();
  // A tray that went takes its manager window along, which GTK hears of;
  // the icon then waits for the next one.
  if (owner == None) return;
  if (waiting_) {
    if (owner == dockedInto_) return;
    backoff_.Reset();
    Redock();
    return;
  }
  if (!icon_ || owner == askedOf_) return;
  {
    // The tray the icon leaves may have destroyed its window already.
    const gtkx::ErrorTrap trap(gdk_screen_get_display(screen_));
    DropIcon();
  }
  MakeIcon();
}

void XEmbedRoute::SetVisible(bool visible) {
  // Shown, the icon looks for the tray that is there now, whatever the
  // wait said.
  redock_.Cancel();
  waiting_ = false;
  if (!visible) {
    DropIcon();
    return;
  }
  if (!icon_) MakeIcon();
}

void XEmbedRoute::SetHint(const std::string& hint) {
  hint_ = hint;
  if (icon_) gtk_status_icon_set_tooltip_text(icon_.get(), hint_.c_str());
}

void XEmbedRoute::SetImage(GdkPixbuf* pixbuf) {
  image_ = gtkx::Object<GdkPixbuf>::Share(pixbuf);
  if (icon_ && sized_) ShowAtSize(gtk_status_icon_get_size(icon_.get()));
}

void XEmbedRoute::SizedBy(int size) {
  sized_ = true;
  ShowAtSize(size);
}

// The status icon would stretch an image to a non-square slot with a
// coarse filter; instead the tray gets the image at the size it asks for.
void XEmbedRoute::ShowAtSize(int size) {
  if (!image_ || size <= 0) {
    gtk_status_icon_set_from_pixbuf(icon_.get(), nullptr);
    return;
  }
  gtk_status_icon_set_from_pixbuf(icon_.get(), graphics::ScaledDownToFit(image_.get(), size).get());
}

// The status icon docks through a plug of its own; null while there is no
// status icon.
GtkPlug* XEmbedRoute::Plug() const {
  if (!icon_) return nullptr;
  GdkDisplay* display = gdk_screen_get_display(screen_);
  GdkWindow* plugWindow =
      gdk_window_lookup_for_display(display, gtk_status_icon_get_x11_window_id(icon_.get()));
  gpointer plug = nullptr;
  if (plugWindow != nullptr) gdk_window_get_user_data(plugWindow, &plug);
  return GTK_IS_PLUG(plug) ? GTK_PLUG(plug) : nullptr;
}

// A tray that read the icon's flags before GTK set XEMBED_MAPPED, and began
// to follow them only afterwards, keeps the icon docked but unmapped for
// good. Saying the flags again, unchanged, reaches such a tray once it
// listens; a tray that has mapped the icon is never asked anything.
void XEmbedRoute::CheckMapped() {
  GtkPlug* plug = Plug();
  // A plug GTK has not mapped says it wants to stay unmapped.
  if (plug == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(plug)) ||
      !gtkx::AwaitsEmbedderMap(plug)) {
    return;
  }
  gtkx::AnnounceEmbedInfo(plug);
  if (++mapChecksDone_ == kMapChecks.size()) return;
  mapCheck_.StartTimeout(kMapChecks[mapChecksDone_] - kMapChecks[mapChecksDone_ - 1],
                         [this] { CheckMapped(); });
}

bool XEmbedRoute::AreaPresent() const { return manager_.Owner() != None; }

}  // namespace platform::tray
