#include "core/settings/reg_document.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace orlix {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithCaseBlind(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameKeyName(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text starting at s[pos] == '"'. Moves pos past the closing
// quote. False when the quote is not closed.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
      out.push_back(s[++pos]);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// Comma-separated bytes of a hex value; continuation backslashes and line
// ends between them are allowed.
bool ReadHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < s.size() &&
           (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\\' || s[pos] == '\r' || s[pos] == '\n'))
      ++pos;
  };
  skipSpace();
  if (pos == s.size()) return true;
  for (;;) {
    skipSpace();
    if (pos + 2 > s.size()) return false;
    const int high = HexDigit(s[pos]), low = HexDigit(s[pos + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
    pos += 2;
    skipSpace();
    if (pos == s.size()) return true;
    if (s[pos] != ',') return false;
    ++pos;
  }
}

// Parses what follows '=' on a value line. Returns an error text, or empty.
std::string ParseData(std::string_view data, RegistryValue& value, bool& deleted) {
  deleted = false;
  data = Trim(data);
  if (data == "-") {
    deleted = true;
    return {};
  }
  if (!data.empty() && data.front() == '"') {
    size_t pos = 0;
    std::string text;
    if (!ReadQuoted(data, pos, text)) return "string value without its closing quote";
    if (!Trim(data.substr(pos)).empty()) return "text after a string value";
    value.type = regtype::kSz;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return {};
  }
  if (StartsWithCaseBlind(data, "dword:")) {
    const std::string_view digits = Trim(data.substr(6));
    if (digits.empty() || digits.size() > 8) return "dword value without 1 to 8 hex digits";
    uint32_t number = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return "dword value with a character that is not a hex digit";
      number = number * 16 + static_cast<uint32_t>(d);
    }
    value.type = regtype::kDword;
    value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                  static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return {};
  }
  if (StartsWithCaseBlind(data, "hex")) {
    size_t pos = 3;
    uint32_t type = regtype::kBinary;
    if (pos < data.size() && data[pos] == '(') {
      ++pos;
      uint32_t number = 0;
      size_t digits = 0;
      for (; pos < data.size() && HexDigit(data[pos]) >= 0; ++pos, ++digits)
        number = number * 16 + static_cast<uint32_t>(HexDigit(data[pos]));
      if (digits == 0 || digits > 8 || pos >= data.size() || data[pos] != ')')
        return "hex value with a bad type number";
      ++pos;
      type = number;
    }
    if (pos >= data.size() || data[pos] != ':') return "hex value without ':'";
    value.type = type;
    if (!ReadHexBytes(data.substr(pos + 1), value.data)) return "hex value with a bad byte";
    return {};
  }
  return "unknown kind of value";
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// UTF-16LE code units to UTF-8. A surrogate without its partner is kept as
// the three bytes UTF-8 would give it alone, so that writing the text back
// gives the same code units; an odd last byte is handed back in `tail`.
std::string RegDocument::FromUtf16(std::string_view units, std::string& tail) {
  std::string out;
  out.reserve(units.size() / 2);
  const size_t count = units.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(units[2 * i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(units[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t first = unit(i);
    if (first >= 0xD800 && first < 0xDC00 && i + 1 < count) {
      const uint32_t second = unit(i + 1);
      if (second >= 0xDC00 && second < 0xE000) {
        AppendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, first);
  }
  tail = std::string(units.substr(2 * count));
  return out;
}

// The way back. Bytes that are not UTF-8 (only a changed value can bring
// them) go over one code unit each.
std::string RegDocument::ToUtf16(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint32_t code) {
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x06 ? 2
                          : (lead >> 4) == 0x0E ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1Fu)
                    : length == 3 ? (lead & 0x0Fu)
                                  : (lead & 0x07u);
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = code << 6 | (next & 0x3Fu);
    }
    if (valid && code > 0x10FFFF) valid = false;
    if (!valid) {
      put(lead);
      ++i;
      continue;
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

RegDocument RegDocument::Empty() {
  RegDocument doc;
  Line header;
  header.raw = std::string(kHeader5);
  header.end.assign(1, '\n');  // GCC 12 at -O3 warns wrongly on a literal
  header.kind = Kind::kHeader;
  header.number = 1;
  doc.lines_.push_back(std::move(header));
  return doc;
}

RegDocument RegDocument::Parse(std::string_view text) {
  RegDocument doc;
  std::string converted;
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF &&
      static_cast<uint8_t>(text[1]) == 0xFE) {
    // UTF-16LE, as regedit exports: read as UTF-8 and written back as it came.
    converted = FromUtf16(text.substr(2), doc.utf16Tail_);
    text = converted;
    doc.utf16_ = true;
  } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
    doc.utf8Bom_ = true;
  }

  // Physical lines. Sized once: a large file is read in one pass, without
  // moving what was already read.
  // Each keeps its own line end ("\r\n", "\n", or none for a last line
  // without one), so that a rewrite gives back every line it does not own
  // byte for byte, whatever mix of ends the file has.
  std::vector<std::string_view> physical;
  std::vector<std::string_view> ends;
  const size_t lineCount = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  physical.reserve(lineCount);
  ends.reserve(lineCount);
  doc.lines_.reserve(lineCount);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view line = text.substr(start, end - start);
    std::string_view lineEnd = terminated ? text.substr(end, 1) : std::string_view();
    if (terminated && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      lineEnd = text.substr(end - 1, 2);
      doc.crlf_ = true;
    }
    physical.push_back(line);
    ends.push_back(lineEnd);
    start = end + 1;
  }

  int currentSection = -1;
  for (size_t i = 0; i < physical.size();) {
    Line line;
    line.number = static_cast<int>(i) + 1;
    line.raw = std::string(physical[i]);
    line.end = std::string(ends[i]);
    std::string logical(Trim(physical[i]));
    // A value continues on the next line after a trailing backslash; a line
    // that opens a key or another value is never swallowed.
    bool continues = !logical.empty() && logical.back() == '\\' &&
                     (logical.front() == '"' || logical.front() == '@');
    ++i;
    while (continues && i < physical.size() && logical.size() <= kMaxLogicalLine) {
      const std::string_view next = Trim(physical[i]);
      if (!next.empty() && (next.front() == '[' || next.front() == '"' || next.front() == '@'))
        break;
      logical.pop_back();
      line.raw += line.end;
      line.raw += physical[i];
      line.end = std::string(ends[i]);
      logical += next;
      continues = !next.empty() && next.back() == '\\';
      ++i;
    }
    line.openEnd = continues;
    auto problem = [&](std::string message) {
      if (doc.problems_.size() < kProblemsKept)
        doc.problems_.push_back({line.number, std::move(message)});
      ++doc.problemCount_;
    };

    const std::string_view content = logical;
    if (content.size() > kMaxLogicalLine) {
      problem("line too long");
    } else if (content.find('\0') != std::string_view::npos) {
      problem("binary data in a text line");
    } else if (content.empty() || content.front() == ';') {
      // blank or comment
    } else if (content == kHeader5 || content == kHeader4) {
      line.kind = Kind::kHeader;
    } else if (content.front() == '[') {
      if (content.back() != ']') {
        problem("key name without its closing ']'");
      } else {
        std::string_view path = content.substr(1, content.size() - 2);
        if (!path.empty() && path.front() == '-') {
          line.deletedKey = true;
          path.remove_prefix(1);
        }
        const size_t slash = path.find('\\');
        const std::string_view root = path.substr(0, slash);
        line.kind = Kind::kKey;
        line.hklm = SameKeyName(root, "HKEY_LOCAL_MACHINE") || SameKeyName(root, "HKLM");
        line.key =
            slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
        while (!line.key.empty() && line.key.back() == '\\') line.key.pop_back();
        currentSection = static_cast<int>(doc.lines_.size());
      }
    } else if (content.front() == '"' || content.front() == '@') {
      size_t pos = 0;
      std::string name;
      bool nameOk = true;
      if (content.front() == '@') {
        pos = 1;
      } else {
        nameOk = ReadQuoted(content, pos, name);
      }
      while (pos < content.size() && (content[pos] == ' ' || content[pos] == '\t')) ++pos;
      if (!nameOk) {
        problem("value name without its closing quote");
      } else if (pos >= content.size() || content[pos] != '=') {
        problem("value name not followed by '='");
      } else if (currentSection < 0) {
        problem("value before any key");
      } else {
        RegistryValue value;
        value.name = std::move(name);
        bool deleted = false;
        std::string error = ParseData(content.substr(pos + 1), value, deleted);
        if (!error.empty()) {
          problem(std::move(error));
        } else {
          line.kind = Kind::kValue;
          line.value = std::move(value);
          line.deletedValue = deleted;
        }
      }
    } else {
      problem("not a key, a value or a comment");
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string RegDocument::Serialize() const {
  if (utf16_) {
    RegDocument plain = *this;
    plain.utf16_ = false;
    plain.utf8Bom_ = false;
    return "\xFF\xFE" + ToUtf16(plain.Serialize()) + utf16Tail_;
  }
  std::string out = utf8Bom_ ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    out += line.raw;
    // A last line without its end gets one when lines now follow it.
    out += line.end.empty() && i + 1 < lines_.size() ? NewLineEnd() : line.end;
  }
  return out;
}

std::vector<int> RegDocument::SectionsOf(std::string_view path) const {
  std::vector<int> sections;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::kKey || !line.hklm || !SameKeyName(line.key, path)) continue;
    if (line.deletedKey) {
      sections.clear();
    } else {
      sections.push_back(static_cast<int>(i));
    }
  }
  return sections;
}

bool RegDocument::HasKey(std::string_view path) const {
  if (!SectionsOf(path).empty()) return true;
  // A key also exists when one of its subkeys does.
  for (const Line& line : lines_) {
    if (line.kind == Kind::kKey && line.hklm && !line.deletedKey && line.key.size() > path.size() &&
        line.key[path.size()] == '\\' &&
        SameKeyName(std::string_view(line.key).substr(0, path.size()), path))
      return true;
  }
  return false;
}

bool RegDocument::WouldJoin(size_t before, size_t index) const {
  if (!lines_[before].openEnd) return false;
  const std::string_view raw = lines_[index].raw;
  const std::string_view first = Trim(raw.substr(0, raw.find('\n')));
  return first.empty() || (first.front() != '[' && first.front() != '"' && first.front() != '@');
}

void RegDocument::AddKey(std::string_view path) {
  if (!SectionsOf(path).empty()) return;
  // A blank line sets the new key apart, unless the last line still waits
  // for a continuation: the blank would become part of it.
  if (!lines_.empty() && !Trim(lines_.back().raw).empty() && !lines_.back().openEnd) {
    Line blank;
    blank.end = NewLineEnd();
    lines_.push_back(std::move(blank));
  }
  Line line;
  line.raw = "[HKEY_LOCAL_MACHINE\\" + std::string(path) + "]";
  line.end = NewLineEnd();
  line.kind = Kind::kKey;
  line.hklm = true;
  line.key = std::string(path);
  lines_.push_back(std::move(line));
}

std::vector<RegistryValue> RegDocument::Values(std::string_view path) const {
  // One pass with an index by lower-case name: a file of many values is read
  // in time proportional to its size.
  std::vector<const RegistryValue*> slots;  // file order; null once deleted
  std::unordered_map<std::string, size_t> slotOf;
  std::string folded;
  const std::vector<int> sections = SectionsOf(path);
  size_t valueLines = 0;
  for (int section : sections)
    for (size_t i = static_cast<size_t>(section) + 1;
         i < lines_.size() && lines_[i].kind != Kind::kKey; ++i)
      valueLines += lines_[i].kind == Kind::kValue ? 1 : 0;
  slots.reserve(valueLines);
  slotOf.reserve(valueLines);
  for (int section : sections) {
    for (size_t i = static_cast<size_t>(section) + 1;
         i < lines_.size() && lines_[i].kind != Kind::kKey; ++i) {
      const Line& line = lines_[i];
      if (line.kind != Kind::kValue) continue;
      folded.assign(line.value.name);
      for (char& c : folded) c = FoldCase(c);
      const auto found = slotOf.find(folded);
      if (line.deletedValue) {
        if (found != slotOf.end()) {
          slots[found->second] = nullptr;
          slotOf.erase(found);
        }
      } else if (found != slotOf.end()) {
        slots[found->second] = &line.value;
      } else {
        slotOf.emplace(folded, slots.size());
        slots.push_back(&line.value);
      }
    }
  }
  std::vector<RegistryValue> values;
  values.reserve(slotOf.size());
  for (const RegistryValue* value : slots)
    if (value != nullptr) values.push_back(*value);
  return values;
}

std::optional<RegistryValue> RegDocument::Find(std::string_view path, std::string_view name) const {
  for (RegistryValue& value : Values(path))
    if (SameKeyName(value.name, name)) return std::move(value);
  return std::nullopt;
}

void RegDocument::Set(std::string_view path, std::string_view name, uint32_t type,
                      std::span<const uint8_t> data) {
  AddKey(path);
  const std::vector<int> sections = SectionsOf(path);
  Line line;
  line.raw = FormatValue(name, type, data);
  if (utf16_) {
    // A UTF-16 file holds text: a string whose bytes are not UTF-8 (a zone
    // name cut inside a character, an ANSI text) would read back changed, so
    // it is written as its bytes instead.
    std::string tail;
    if (FromUtf16(ToUtf16(line.raw), tail) != line.raw)
      line.raw = FormatValue(name, type, data, false);
  }
  line.end = NewLineEnd();
  line.kind = Kind::kValue;
  line.value.name = std::string(name);
  line.value.type = type;
  line.value.data.assign(data.begin(), data.end());

  // Replace the value's last line where it stands. When that line is a
  // deletion entry the value is gone, and is set anew like any new value:
  // after the key's other values, the deletion entry left where it is.
  int last = -1;
  for (int section : sections) {
    for (size_t i = static_cast<size_t>(section) + 1;
         i < lines_.size() && lines_[i].kind != Kind::kKey; ++i) {
      if (lines_[i].kind == Kind::kValue && SameKeyName(lines_[i].value.name, name))
        last = static_cast<int>(i);
    }
  }
  if (last >= 0 && !lines_[static_cast<size_t>(last)].deletedValue) {
    line.number = lines_[static_cast<size_t>(last)].number;
    line.end = lines_[static_cast<size_t>(last)].end;  // the value keeps its place and its end
    lines_[static_cast<size_t>(last)] = std::move(line);
    return;
  }
  // New value: after the last non-blank line of the key's last section.
  size_t at = static_cast<size_t>(sections.back()) + 1;
  size_t insert = at;
  for (; at < lines_.size() && lines_[at].kind != Kind::kKey; ++at)
    if (!Trim(lines_[at].raw).empty()) insert = at + 1;
  lines_.insert(lines_.begin() + static_cast<long>(insert), std::move(line));
}

bool RegDocument::Delete(std::string_view path, std::string_view name) {
  bool found = false;
  std::vector<size_t> doomed;
  for (int section : SectionsOf(path)) {
    for (size_t i = static_cast<size_t>(section) + 1;
         i < lines_.size() && lines_[i].kind != Kind::kKey; ++i) {
      const Line& line = lines_[i];
      if (line.kind == Kind::kValue && SameKeyName(line.value.name, name)) {
        found = found || !line.deletedValue;
        doomed.push_back(i);
      }
    }
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    const size_t at = *it;
    if (at > 0 && at + 1 < lines_.size() && lines_[at - 1].openEnd && WouldJoin(at - 1, at + 1)) {
      // Taking the line out would join the lines around it into one; a
      // deletion entry keeps them apart and still removes the value.
      Line& line = lines_[at];
      const std::string valueName = line.value.name;
      line.raw = FormatValue(valueName, regtype::kNone, {});
      line.raw.resize(line.raw.rfind('=') + 1);
      line.raw += '-';
      line.deletedValue = true;
      line.openEnd = false;
      continue;
    }
    lines_.erase(lines_.begin() + static_cast<long>(at));
  }
  return found;
}

std::string RegDocument::FormatValue(std::string_view name, uint32_t type,
                                     std::span<const uint8_t> data, bool quoted) {
  std::string out;
  auto quote = [&out](std::string_view text) {
    out += '"';
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  };
  if (name.empty()) {
    out += '@';
  } else {
    quote(name);
  }
  out += '=';

  char buffer[24];
  if (quoted && type == regtype::kSz && !data.empty() && data.back() == 0) {
    bool plain = true;
    for (size_t i = 0; i + 1 < data.size(); ++i)
      if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') plain = false;
    if (plain) {
      quote(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
      return out;
    }
  }
  if (type == regtype::kDword && data.size() == 4) {
    const uint32_t value = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                           uint32_t{data[3]} << 24;
    std::snprintf(buffer, sizeof buffer, "dword:%08x", value);
    return out + buffer;
  }
  if (type == regtype::kBinary) {
    out += "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", type);
    out += buffer;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", data[i]);
    out += buffer;
  }
  return out;
}

}  // namespace orlix
