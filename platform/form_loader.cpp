#include "platform/form_loader.h"

#include <stdexcept>
#include <string>

#include "platform/resources.h"

namespace platform {

void LoadIconResource(TIcon& icon, const char* name) {
  auto resource = TResource::Find(name);
  if (!resource) {
    throw std::runtime_error("The executable carries no resource \"" + std::string(name) + "\"");
  }
  icon.LoadFromBytes(resource->Bytes());
}

}  // namespace platform
