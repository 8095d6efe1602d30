#include "platform/resources.h"

#include <gio/gio.h>

namespace platform {

// Every embedded resource sits at /resources/NAME in the GResource bundle
// that the build links in.
std::optional<TResource> TResource::Find(const std::string& name) {
  const std::string path = "/resources/" + name;
  GBytes* data = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (data == nullptr) return std::nullopt;
  return TResource(gtkx::Bytes(data));
}

std::span<const std::uint8_t> TResource::Bytes() const {
  gsize size = 0;
  const void* bytes = g_bytes_get_data(data_.get(), &size);
  return {static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace platform
