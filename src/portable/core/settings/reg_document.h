// A registry export (".reg" text, "Windows Registry Editor Version 5.00" or
// "REGEDIT4") held line by line. Lines it does not understand are kept as
// they were, so a rewrite never loses what someone else put in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/registry_reads.h"
#include "seams/registry.h"

namespace orlix {

class RegDocument {
 public:
  static constexpr size_t kMaxLogicalLine = 64 * 1024;

  struct Problem {
    int line = 0;  // 1-based line number in the file
    std::string message;
  };

  // The problems kept of one reading: a file of a million bad lines would
  // otherwise hold a million messages, and nobody reads past the first few.
  static constexpr size_t kProblemsKept = 20;

  static RegDocument Parse(std::string_view text);
  // An empty document with just the format's header.
  static RegDocument Empty();
  std::string Serialize() const;

  // The first kProblemsKept problems, in file order; problemCount() counts
  // them all.
  const std::vector<Problem>& problems() const { return problems_; }
  size_t problemCount() const { return problemCount_; }

  // Key paths are below HKEY_LOCAL_MACHINE ("SOFTWARE\\Velmor\\ORLIX"),
  // compared without regard to case.
  bool HasKey(std::string_view path) const;
  void AddKey(std::string_view path);
  // The key's values, in file order; a value given twice counts once, with
  // its last data.
  std::vector<RegistryValue> Values(std::string_view path) const;
  std::optional<RegistryValue> Find(std::string_view path, std::string_view name) const;
  void Set(std::string_view path, std::string_view name, uint32_t type,
           std::span<const uint8_t> data);
  bool Delete(std::string_view path, std::string_view name);

  // One value line in the file's syntax, without line end.
  // `quoted` false writes a string as its bytes (hex(1):...), the form every
  // encoding of the file carries unchanged.
  static std::string FormatValue(std::string_view name, uint32_t type,
                                 std::span<const uint8_t> data, bool quoted = true);

 private:
  enum class Kind { kOther, kHeader, kKey, kValue };
  struct Line {
    std::string raw;  // the line(s) as in the file, without the final line end
    std::string end;  // that line end as in the file ("\r\n", "\n" or none)
    Kind kind = Kind::kOther;
    int number = 0;     // first file line
    std::string key;    // kKey: the path below HKLM ("" for other roots)
    bool hklm = false;  // kKey: the section is under HKEY_LOCAL_MACHINE
    bool deletedKey = false;
    RegistryValue value;  // kValue
    bool deletedValue = false;
    // The line's last backslash asks for more but nothing was joined to it:
    // the file ended there, or the next line opens a key or a value. A line
    // put after it must be one of those, or the reader joins the two.
    bool openEnd = false;
  };

  // Whether line `index` would be joined to the line before it, were it to
  // follow that line directly.
  bool WouldJoin(size_t before, size_t index) const;

  // Index of the section header that line `index` belongs to, or -1.
  std::vector<int> SectionsOf(std::string_view path) const;

  std::vector<Line> lines_;
  std::vector<Problem> problems_;
  size_t problemCount_ = 0;
  bool crlf_ = false;
  bool utf8Bom_ = false;   // kept, so the text after it is read the same way again
  bool utf16_ = false;     // a UTF-16LE export (regedit's own form), written back so
  std::string utf16Tail_;  // an odd last byte of such a file

  // The end of a line the program writes: CRLF when the file has any.
  const char* NewLineEnd() const { return crlf_ ? "\r\n" : "\n"; }

  static std::string FromUtf16(std::string_view units, std::string& tail);
  static std::string ToUtf16(std::string_view text);
};

}  // namespace orlix
