// Any bytes as a settings file, and any changes to it, checked for what the
// user relies on:
//  - a file read and written back unchanged is the same file, byte for byte
//    (line ends, encoding, comments, lines that do not parse);
//  - a document changed and written reads back with exactly the values it
//    was given, and every line the changes do not own survives byte for byte
//    and in order;
//  - the settings read, written by the settings store and read again are the
//    same settings.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/discarding_storage.h"
#include "core/settings/document_registry.h"
#include "core/settings/reg_document.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"

namespace {

using namespace orlix;

constexpr std::string_view kKey = "SOFTWARE\\Velmor\\ORLIX";

[[noreturn]] void Fail() {
  __builtin_trap();
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsUtf16(std::string_view text) {
  return text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF &&
         static_cast<uint8_t>(text[1]) == 0xFE;
}

// The lines of a text, each with its own end.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The name of a value line ('"name"=...' or '@=...'), as the reader reads it.
std::optional<std::string> ValueName(std::string_view line) {
  if (!line.empty() && line.front() == '@') return std::string();
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string name;
  for (size_t pos = 1; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') return name;
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      name.push_back(line[++pos]);
    } else {
      name.push_back(c);
    }
  }
  return std::nullopt;
}

// Every line of `before` that `owned` does not claim is in `after`, in the
// same order, byte for byte (the last line may have gained its end).
void CheckLinesSurvive(std::string_view before, std::string_view after,
                       const std::vector<std::string>& ownedFolded) {
  // A byte order mark belongs to the file, not to its first line: it stays,
  // and the first line is compared without it.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (before.starts_with(kBom)) {
    if (!after.starts_with(kBom)) Fail();
    before.remove_prefix(kBom.size());
    after.remove_prefix(kBom.size());
  }
  const std::vector<std::string_view> old = Lines(before);
  const std::vector<std::string_view> now = Lines(after);
  auto opensLine = [](std::string_view trimmed) {
    return !trimmed.empty() &&
           (trimmed.front() == '[' || trimmed.front() == '"' || trimmed.front() == '@');
  };
  size_t at = 0;
  for (size_t i = 0; i < old.size();) {
    // The physical lines the reader reads as one: a value line whose last
    // backslash waits for more takes every next line that does not open a
    // key or a value. Its name may run over the joint.
    size_t end = i + 1;
    std::string logical(Trim(old[i]));
    bool continues = !logical.empty() && logical.back() == '\\' &&
                     (logical.front() == '"' || logical.front() == '@');
    while (continues && end < old.size() && !opensLine(Trim(old[end]))) {
      const std::string_view next = Trim(old[end++]);
      logical.pop_back();
      logical += next;
      continues = !next.empty() && next.back() == '\\';
    }
    bool owned = false;
    if (const auto name = ValueName(logical)) {
      // A value line of a name that was changed, as the reader reads names
      // (only \\ and \" are escapes).
      for (const std::string& changed : ownedFolded)
        if (Folded(*name) == changed) owned = true;
    }
    for (; i < end; ++i) {
      if (owned) continue;
      const std::string_view line = old[i];
      const bool last = i + 1 == old.size() && !line.empty() && line.back() != '\n';
      bool found = false;
      while (!found && at < now.size()) {
        const std::string_view candidate = now[at++];
        found = candidate == line || (last && candidate.substr(0, line.size()) == line &&
                                      Trim(candidate.substr(line.size())).empty());
      }
      if (!found) Fail();
    }
  }
}

struct Expected {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> data;
};

bool SameValues(const std::vector<RegistryValue>& got, const std::vector<Expected>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (Folded(got[i].name) != Folded(want[i].name) || got[i].type != want[i].type ||
        got[i].data != want[i].data)
      return false;
  }
  return true;
}

void CheckDocument(std::string_view text, const uint8_t* edits, size_t editSize) {
  // Read and written unchanged: the same bytes.
  RegDocument doc = RegDocument::Parse(text);
  if (doc.Serialize() != text) Fail();

  std::vector<Expected> model;
  for (const RegistryValue& value : doc.Values(kKey))
    model.push_back({value.name, value.type, value.data});
  std::vector<std::string> ownedFolded;

  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < editSize ? edits[at++] : 0; };
  while (at < editSize) {
    const uint8_t op = next();
    std::string name;
    if ((op & 0x80) && !model.empty()) {
      name = model[next() % model.size()].name;  // a value that is there
    } else {
      const size_t length = next() % 12;
      for (size_t i = 0; i < length; ++i) name += static_cast<char>(0x20 + next() % 0x5F);
    }
    // The lines this change owns: the value lines of this name.
    ownedFolded.push_back(Folded(name));
    size_t found = 0;
    while (found < model.size() && Folded(model[found].name) != Folded(name)) ++found;
    if (op & 0x40) {
      doc.Delete(kKey, name);
      if (found < model.size()) model.erase(model.begin() + static_cast<long>(found));
      continue;
    }
    static constexpr uint32_t kTypes[] = {
        regtype::kSz,      regtype::kBinary,   regtype::kDword, regtype::kQword,
        regtype::kMultiSz, regtype::kExpandSz, regtype::kNone,  0x1234};
    const uint32_t type = kTypes[op % 8];
    std::vector<uint8_t> data(next() % 40);
    for (uint8_t& byte : data) byte = next();
    doc.Set(kKey, name, type, data);
    if (found < model.size()) {
      model[found] = {name, type, data};
    } else {
      model.push_back({name, type, data});
    }
  }
  const std::string written = doc.Serialize();
  const RegDocument reread = RegDocument::Parse(written);
  if (!SameValues(reread.Values(kKey), model)) Fail();
  if (!IsUtf16(text)) CheckLinesSurvive(text, written, ownedFolded);
}

struct StoreRun {
  Settings settings;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  sim::VirtualClock clock;
  DiscardingJournalStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, settings.JournalMaxSize};
};

bool SameSettings(StoreRun& a, StoreRun& b) {
  const TimeConfiguration ra = a.reference.Get(), rb = b.reference.Get();
  return a.settings.COMPort == b.settings.COMPort &&
         a.settings.TraceLevel == b.settings.TraceLevel &&
         a.settings.JournalMaxSize == b.settings.JournalMaxSize &&
         a.settings.PPSaccuracy == b.settings.PPSaccuracy &&
         a.settings.PPSrebound == b.settings.PPSrebound &&
         a.settings.W32Time == b.settings.W32Time && a.settings.Broadcast == b.settings.Broadcast &&
         a.settings.NmeaCompat == b.settings.NmeaCompat &&
         a.settings.ReceiverProtocol == b.settings.ReceiverProtocol &&
         a.settings.NtpShmUnit == b.settings.NtpShmUnit &&
         a.settings.FeedAndSet == b.settings.FeedAndSet &&
         a.settings.ChronySocket.Get() == b.settings.ChronySocket.Get() && ra.bias == rb.bias &&
         ra.daylight == rb.daylight && std::strcmp(ra.zoneName, rb.zoneName) == 0 &&
         a.newConfiguration == b.newConfiguration;
}

void CheckStore(std::string_view text) {
  MemoryRegistry registry(text);
  StoreRun first;
  SettingsStore store(registry, first.journal, first.settings, first.reference,
                      first.newConfiguration);
  store.ReadSettings();
  if (!store.WriteSettings(first.newConfiguration.load())) Fail();

  StoreRun second;
  SettingsStore again(registry, second.journal, second.settings, second.reference,
                      second.newConfiguration);
  again.ReadSettings();
  if (!SameSettings(first, second)) Fail();

  if (IsUtf16(text)) return;
  std::vector<std::string> owned;
  for (const char* name :
       {"COMPort", "Bias", "NewConfiguration", "Daylight", "ReferenceTZ", "W32Time"})
    owned.push_back(Folded(name));
  CheckLinesSurvive(text, registry.Text(), owned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes split the input into the file and the changes.
  const size_t split = std::min<size_t>(size - 2, data[0] | data[1] << 8);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), split);
  CheckDocument(text, data + 2 + split, size - 2 - split);
  CheckStore(text);
  return 0;
}
