// Bytes that came from the receiver, made fit for the journal and the
// terminal: printable ASCII stays as it is, every other byte (control
// characters, escape sequences, bytes above 0x7E) becomes "\xHH". A sentence
// of printable characters is shown exactly as it came. No allocation: the
// text is held in the object, cut where it would not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orlix {

class Printable {
 public:
  // Enough for a whole receive buffer with every byte escaped.
  static constexpr size_t kCapacity = 4 * 1024;

  explicit Printable(std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<uint8_t>(c);
      if (IsPlain(byte)) {
        if (length_ + 1 > kCapacity) break;
        text_[length_++] = c;
      } else {
        if (length_ + 4 > kCapacity) break;
        static constexpr char kHex[] = "0123456789ABCDEF";
        text_[length_++] = '\\';
        text_[length_++] = 'x';
        text_[length_++] = kHex[byte >> 4];
        text_[length_++] = kHex[byte & 0x0F];
      }
    }
    text_[length_] = '\0';
  }

  static bool IsPlain(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

  const char* c_str() const { return text_; }
  std::string_view view() const { return std::string_view(text_, length_); }

 private:
  char text_[kCapacity + 1];
  size_t length_ = 0;
};

}  // namespace orlix

// A string_view as the two arguments of a "%.*s" in the journal's
// printf-style lines: its length as an int, then its characters (a view is
// not NUL-terminated, so "%s" would read past it).
#define ORLIX_VIEW(text) static_cast<int>((text).size()), (text).data()
