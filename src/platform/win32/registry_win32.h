// The real registry, under HKEY_LOCAL_MACHINE.
#pragma once

#include "seams/registry.h"

namespace orlix {

class Win32Registry : public Registry {
 public:
  long OpenKey(std::string_view path, bool writable, std::unique_ptr<RegistryKey>& out) override;
  long CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) override;
};

}  // namespace orlix
