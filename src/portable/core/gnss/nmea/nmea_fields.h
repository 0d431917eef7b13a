// Field access for NMEA sentence bodies. Everything works on a
// std::string_view and stays inside it: a missing piece reads as empty, a
// character beyond the end reads as '\0'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orlix::nmea {

// The character at index i, or '\0' past the end (as the terminator of a
// C string would read).
constexpr char At(std::string_view text, size_t i) {
  return i < text.size() ? text[i] : '\0';
}

// text.substr(pos, count), but empty when pos lies beyond the end.
constexpr std::string_view Piece(std::string_view text, size_t pos,
                                 size_t count = std::string_view::npos) {
  return pos < text.size() ? text.substr(pos, count) : std::string_view{};
}

// Text between two positions (exclusive), empty when they are out of order.
constexpr std::string_view Between(std::string_view text, size_t after, size_t before) {
  if (before > text.size()) before = text.size();
  if (after + 1 >= before) return {};
  return text.substr(after + 1, before - after - 1);
}

// Decimal conversion with the C library's atoi rules (leading white space,
// optional sign, digits up to the first other character), saturated at the
// int32 range instead of overflowing.
int32_t AtoI(std::string_view text);

// The C library's atof on a bounded copy of the text.
double AtoF(std::string_view text);

// Records the positions of up to maxCount commas at or after index from;
// returns how many were found.
size_t FindCommas(std::string_view body, size_t from, size_t* positions, size_t maxCount);

}  // namespace orlix::nmea
