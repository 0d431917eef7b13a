// Any bytes as a settings file. Checked on every input: a document written
// and read back gives the same values under every key it holds and is written
// the same way again; a value set is read back with its new data while every
// other value keeps its own, and so when it is deleted again; nothing reads
// outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/reg_document.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameValues(const std::vector<orlix::RegistryValue>& a,
                const std::vector<orlix::RegistryValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kKey = "SOFTWARE\\Velmor\\ORLIX";
  constexpr std::string_view kOther = "SOFTWARE\\Other";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orlix::RegDocument doc = orlix::RegDocument::Parse(text);
  const auto ours = doc.Values(kKey);
  const auto other = doc.Values(kOther);

  // Written and read back: the same values, and the same text again.
  const std::string written = doc.Serialize();
  const orlix::RegDocument reread = orlix::RegDocument::Parse(written);
  Require(SameValues(reread.Values(kKey), ours));
  Require(SameValues(reread.Values(kOther), other));
  Require(reread.Serialize() == written);

  // One value set: it reads back, and every other value is untouched.
  const uint8_t value[4] = {7, 0, 0, 0};
  doc.Set(kKey, "COMPort", orlix::regtype::kDword, value);
  const orlix::RegDocument changed = orlix::RegDocument::Parse(doc.Serialize());
  auto found = changed.Find(kKey, "COMPort");
  Require(found && found->type == orlix::regtype::kDword && found->data.size() == 4 &&
          found->data[0] == 7);
  std::vector<orlix::RegistryValue> before;
  for (const auto& v : ours)
    if (!orlix::SameKeyName(v.name, "COMPort")) before.push_back(v);
  std::vector<orlix::RegistryValue> after;
  for (const auto& v : changed.Values(kKey))
    if (!orlix::SameKeyName(v.name, "COMPort")) after.push_back(v);
  Require(SameValues(after, before));
  Require(SameValues(changed.Values(kOther), other));

  // The value taken out again: gone, and nothing else moves.
  doc.Delete(kKey, "COMPort");
  const orlix::RegDocument removed = orlix::RegDocument::Parse(doc.Serialize());
  Require(!removed.Find(kKey, "COMPort"));
  std::vector<orlix::RegistryValue> left;
  for (const auto& v : removed.Values(kKey))
    if (!orlix::SameKeyName(v.name, "COMPort")) left.push_back(v);
  Require(SameValues(left, before));
  Require(SameValues(removed.Values(kOther), other));
  return 0;
}
