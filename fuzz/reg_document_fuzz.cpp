// Any bytes as a settings file: parsing, reading every key's values and
// writing one back must neither crash nor read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings/reg_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orlix::RegDocument doc = orlix::RegDocument::Parse(text);
  (void)doc.Values("SOFTWARE\\Velmor\\ORLIX");
  const uint8_t value[4] = {1, 0, 0, 0};
  doc.Set("SOFTWARE\\Velmor\\ORLIX", "COMPort", 4, value);
  const std::string again = doc.Serialize();
  // What was written must read back with the new value.
  orlix::RegDocument reread = orlix::RegDocument::Parse(again);
  auto found = reread.Find("SOFTWARE\\Velmor\\ORLIX", "COMPort");
  if (!found || found->data.size() != 4 || found->data[0] != 1) __builtin_trap();
  return 0;
}
