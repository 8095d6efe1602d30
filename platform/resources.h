// Resources carried inside the executable, looked up by upper-case name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/gtkx/owned.h"

namespace platform {

class TResource {
 public:
  // The named resource, or nothing when the executable carries none.
  static std::optional<TResource> Find(const std::string& name);

  std::span<const std::uint8_t> Bytes() const;

 private:
  explicit TResource(gtkx::Bytes data) : data_(std::move(data)) {}
  gtkx::Bytes data_;
};

}  // namespace platform
