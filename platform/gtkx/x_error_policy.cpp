#include "platform/gtkx/x_error_policy.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

// Last: it defines macros that clash with names in the headers above. It is
// Xlib's header for code that works with a connection's own fields, here
// the range of resource ids the server gave it.
#include <X11/Xlibint.h>

namespace platform::gtkx {

namespace {

struct Extension {
  std::string name;
  int major = 0;
  int firstError = 0;
};

// The state the handler reads. It is process-wide because Xlib's handler
// is: one function for every connection, given only the display.
struct Policy {
  std::vector<Extension> extensions;
  // Window ids come from this process's own range and are not handed out
  // again, so a forgiven one never names a live window later.
  std::unordered_set<XID> forgiven;
  // Request (major, minor), error code and resource already reported.
  std::set<std::tuple<int, int, int, XID>> reported;
};

Policy& State() {
  static Policy policy;
  return policy;
}

// The extensions the server has, read once at installation: a handler may
// make no requests, and naming an extension's request or error needs its
// opcode and first error code.
std::vector<Extension> ReadExtensions(Display* display) {
  std::vector<Extension> extensions;
  int count = 0;
  char** names = XListExtensions(display, &count);
  for (int i = 0; i < count; ++i) {
    Extension extension{names[i]};
    int firstEvent = 0;
    if (XQueryExtension(display, names[i], &extension.major, &firstEvent, &extension.firstError) !=
        0) {
      extensions.push_back(std::move(extension));
    }
  }
  if (names != nullptr) XFreeExtensionList(names);
  return extensions;
}

const Extension* ExtensionOfRequest(int major) {
  const auto& extensions = State().extensions;
  const auto found = std::find_if(extensions.begin(), extensions.end(),
                                  [major](const Extension& e) { return e.major == major; });
  return found != extensions.end() ? &*found : nullptr;
}

// Error ranges do not overlap: the owner is the extension whose range
// starts nearest below the code. One without errors has 0 there.
const Extension* ExtensionOfError(int code) {
  const Extension* owner = nullptr;
  for (const auto& extension : State().extensions) {
    if (extension.firstError > 0 && extension.firstError <= code &&
        (owner == nullptr || extension.firstError > owner->firstError)) {
      owner = &extension;
    }
  }
  return owner;
}

// Whether the error's resourceid is a client's resource id, of which the
// ownership can be read from its bits. The other errors carry a value
// (BadValue), an atom, a server-side id (a picture format, a device) or
// nothing (BadMatch, BadAccess, BadAlloc, BadName, BadLength), and
// BadIDChoice is always ours: the id we chose.
bool NamesAClientResource(int code) {
  switch (code) {
    case BadWindow:
    case BadPixmap:
    case BadCursor:
    case BadFont:
    case BadDrawable:
    case BadColor:
    case BadGC:
      return true;
    default:
      break;
  }
  const Extension* extension = ExtensionOfError(code);
  if (extension == nullptr) return false;
  const int offset = code - extension->firstError;
  const std::string& name = extension->name;
  if (name == "RENDER") return offset == 1 || offset == 3;  // BadPicture, BadGlyphSet
  if (name == "SYNC") return offset <= 2;                   // counter, alarm, fence
  // BadRegion, BadDamage, BadShmSeg.
  return (name == "XFIXES" || name == "DAMAGE" || name == "MIT-SHM") && offset == 0;
}

bool IsAnotherClients(Display* display, XID resource) {
  return resource != 0 && (resource & ~display->resource_mask) != display->resource_base;
}

std::string DatabaseText(Display* display, const char* kind, const std::string& key,
                         const std::string& otherwise) {
  char text[256] = "";
  XGetErrorDatabaseText(display, kind, key.c_str(), otherwise.c_str(), text, sizeof text);
  return text;
}

std::string RequestName(Display* display, int major, int minor) {
  if (major < 128) {
    return DatabaseText(display, "XRequest", std::to_string(major),
                        "request " + std::to_string(major));
  }
  const Extension* extension = ExtensionOfRequest(major);
  const std::string key = (extension != nullptr ? extension->name : std::to_string(major)) + "." +
                          std::to_string(minor);
  return DatabaseText(display, "XRequest", key, key);
}

std::string ErrorName(Display* display, int code) {
  char text[256] = "";
  XGetErrorText(display, code, text, sizeof text);
  std::string name = text;
  // Xlib names an extension's errors only once the extension's library has
  // set itself up on this connection; until then the name is the number.
  const bool bare = name.find_first_not_of("0123456789") == std::string::npos;
  const Extension* extension = bare ? ExtensionOfError(code) : nullptr;
  if (extension == nullptr) return name;
  const std::string offset = std::to_string(code - extension->firstError);
  return DatabaseText(display, "XProtoError", extension->name + "." + offset,
                      extension->name + " error " + offset);
}

void Report(Display* display, const XErrorEvent& error, bool resource) {
  const char* program = g_get_prgname();
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", error.resourceid);
  const std::string line = std::string(program != nullptr ? program : "program") + ": X error " +
                           ErrorName(display, error.error_code) + " on " +
                           RequestName(display, error.request_code, error.minor_code) +
                           (resource ? ", resource " : ", value ") + id + "; carried on\n";
  // In one write, so that it cannot interleave with another's.
  std::fputs(line.c_str(), stderr);
}

int PolicyHandler(Display* display, XErrorEvent* error) noexcept {
  try {
    auto& state = State();
    if (state.forgiven.contains(error->resourceid)) return 0;
    const bool resource = NamesAClientResource(error->error_code);
    if (resource && IsAnotherClients(display, error->resourceid)) return 0;
    if (state.reported
            .emplace(error->request_code, error->minor_code, error->error_code, error->resourceid)
            .second) {
      Report(display, *error, resource);
    }
  } catch (...) {
    // Out of memory: the error is said without its details rather than
    // ending the program.
    std::fputs("X error (its details could not be read); carried on\n", stderr);
  }
  return 0;
}

}  // namespace

void InstallXErrorPolicy(GdkDisplay* display) {
  static const bool installed = [display] {
    State().extensions = ReadExtensions(GDK_DISPLAY_XDISPLAY(display));
    XSetErrorHandler(&PolicyHandler);
    return true;
  }();
  static_cast<void>(installed);
}

void ForgiveErrorsOn(Window window) { State().forgiven.insert(window); }

}  // namespace platform::gtkx

// GDK 2.24 finds the window under the pointer (as a pointer grab ends, a
// menu's among them) by walking down from the root with XQueryPointer,
// each reply's child the next window asked, until a reply names none, and
// holds a server grab meanwhile. Xlib leaves the outputs as they were when
// the request fails, so a window that vanishes in the walk is asked again
// forever, with the server grabbed: seen on GNOME's Wayland session, whose
// window manager destroyed the frame of our window as HideWnd hid it. GDK's
// handler ended the program at the first BadWindow; the policy's returns,
// so here a failed query says what X says of a pointer on another screen:
// no root and no child, which ends the walk where it is. This definition
// stands in front of Xlib's for every caller in the process, GDK included.
Bool XQueryPointer(Display* display, Window window, Window* root, Window* child, int* rootX,
                   int* rootY, int* x, int* y, unsigned int* mask) {
  using Query = Bool (*)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
  static const auto xlib = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XQueryPointer"));
  *root = 0;
  *child = 0;
  *rootX = *rootY = *x = *y = 0;
  *mask = 0;
  return xlib != nullptr ? xlib(display, window, root, child, rootX, rootY, x, y, mask) : False;
}
