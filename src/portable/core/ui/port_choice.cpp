/*
 * Maps the engine's port in use to an entry of the status window's port list, and gives the link
 * text shown when the window opens.
 */
#include "core/ui/port_choice.h"

namespace orlix {

size_t ShowPortInUse(Engine& engine, const std::vector<int>& listed) {
  const int inUse = engine.PortInUse();
  if (inUse >= 1 && inUse <= 256) {
    // The search starts at 1 because entry 0 is "(no GNSS)".
    for (size_t entry = 1; entry < listed.size(); ++entry)
      if (listed[entry] == inUse) return entry;
  }
  // Port 0 already means none in use, so there is nothing to forget.
  if (inUse != 0) engine.ForgetUnlistedPort();
  return 0;
}

std::string ReceivingTextAtOpening(const Engine& engine, int gnssState) {
  const PortProfile* profile = engine.PortProfileInUse();
  if (profile == nullptr || gnssState == kStateNotFound) return {};
  return ReceivingText(*profile);
}

}  // namespace orlix
