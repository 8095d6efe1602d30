// A tray route that only writes what reaches it into a shared log, as
// "name: what", and offers an area, and knows whether it does, when told to.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray/switching_route.h"
#include "platform/tray/tray_icon.h"
#include "platform/tray/tray_route.h"

namespace traytest {

using Log = std::vector<std::string>;

class FakeRoute : public platform::tray::TrayRoute {
 public:
  FakeRoute(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  void SetVisible(bool visible) override {
    this->visible = visible;
    Write(visible ? "shown" : "hidden");
  }
  void SetHint(const std::string& hint) override { Write("hint " + hint); }
  void SetImage(GdkPixbuf* pixbuf) override {
    Write(pixbuf == nullptr ? "no image"
                            : "image " + std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" +
                                  std::to_string(gdk_pixbuf_get_height(pixbuf)));
  }
  void SetMenu(GtkWidget* menu) override { Write(menu == nullptr ? "no menu" : "menu"); }
  bool AreaPresent() const override { return area; }
  bool AreaKnown() const override { return known; }

  bool area = false;
  bool known = true;
  bool visible = false;

 private:
  void Write(const std::string& what) { log_.push_back(name_ + ": " + what); }

  std::string name_;
  Log& log_;  // not owned: the test's
};

// Makes the StatusNotifierItem route under test, reporting to events.
using SniRouteMaker = std::function<std::unique_ptr<platform::tray::TrayRoute>(
    platform::tray::TrayRouteEvents& events, std::function<void()> onAreaChange)>;

// A tray icon over the program's switching route, with a fake XEmbed route
// that writes to log as "xembed" (left in xembed, which the icon's route
// owns) and the StatusNotifierItem route that makeSni makes.
inline std::unique_ptr<platform::tray::TTrayIcon> IconOverSwitchingRoute(Log& log,
                                                                         FakeRoute*& xembed,
                                                                         SniRouteMaker makeSni) {
  return std::make_unique<platform::tray::TTrayIcon>(
      "Tray",
      [&log, &xembed, makeSni = std::move(makeSni)](platform::tray::TrayRouteEvents& events) {
        auto fake = std::make_unique<FakeRoute>("xembed", log);
        xembed = fake.get();
        return std::make_unique<platform::tray::SwitchingRoute>(
            events, std::move(fake), [&events, makeSni](std::function<void()> onAreaChange) {
              return makeSni(events, std::move(onAreaChange));
            });
      });
}

}  // namespace traytest
