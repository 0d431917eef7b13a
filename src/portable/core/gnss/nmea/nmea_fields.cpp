/*
 * Number parsing and comma search for the sentence decoders, all working on views that need not be
 * null-terminated.
 */
#include "core/gnss/nmea/nmea_fields.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace orlix::nmea {

int32_t AtoI(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Digits accumulate in 64 bits and are capped at 2^31. A negative result can therefore reach
  // INT32_MIN exactly, while a positive one is clamped: "-99999999999" gives -2147483648 and
  // "3000000000" gives 2147483647.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(value);
}

double AtoF(std::string_view text) {
  char copy[256];
  // strtod needs a terminated string, so the view is copied, and any text beyond 255 characters is
  // cut off.
  const size_t length = text.size() < sizeof copy - 1 ? text.size() : sizeof copy - 1;
  if (length > 0) std::memcpy(copy, text.data(), length);
  copy[length] = '\0';
  return std::strtod(copy, nullptr);
}

size_t FindCommas(std::string_view body, size_t from, size_t* positions, size_t maxCount) {
  size_t count = 0;
  // The search stops at maxCount, so extra commas go uncounted. Callers compare the count against
  // what a sentence should have.
  for (size_t i = from; i < body.size() && count < maxCount; ++i) {
    if (body[i] == ',') positions[count++] = i;
  }
  return count;
}

}  // namespace orlix::nmea
