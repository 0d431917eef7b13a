// A UTC second as the receiver names it, leap second included: seconds since
// 1970 (leap seconds not counted) and whether it is the inserted second
// 23:59:60 that follows the labelled 23:59:59.
#pragma once

#include <cstdint>
#include <optional>

#include "core/model/civil_time.h"
#include "seams/system_clock.h"

namespace orlix {

struct UtcLabel {
  int64_t seconds = 0;
  bool leap = false;  // 23:59:60 after the 23:59:59 of `seconds`

  friend bool operator==(const UtcLabel&, const UtcLabel&) = default;
};

// A leap second can only be inserted at the end of 30 June or 31 December.
constexpr bool IsLeapSecondDay(unsigned month, unsigned day) {
  return (month == 6 && day == 30) || (month == 12 && day == 31);
}

// The label of a decoded time; nothing for a second 60 that is not at
// 23:59 of a day that may end with a leap second.
inline std::optional<UtcLabel> LabelOf(const SystemTime& t) {
  if (t.wSecond == 60) {
    if (t.wHour != 23 || t.wMinute != 59 || !IsLeapSecondDay(t.wMonth, t.wDay)) return std::nullopt;
    SystemTime last = t;
    last.wSecond = 59;
    return UtcLabel{ToUnixSeconds(last), true};
  }
  if (t.wSecond > 59) return std::nullopt;
  return UtcLabel{ToUnixSeconds(t), false};
}

inline SystemTime TimeOf(const UtcLabel& label) {
  SystemTime t = FromUnixSeconds(label.seconds);
  if (label.leap) t.wSecond = 60;
  return t;
}

// The label `seconds` pulses later. 23:59:60 is followed by 00:00:00, which
// is also what follows 23:59:59 when no leap second is announced: the
// pulses alone can't tell an inserted second.
constexpr UtcLabel Advance(const UtcLabel& label, int64_t seconds) {
  if (seconds == 0) return label;
  return UtcLabel{label.seconds + seconds, false};
}

// Whether the label lies where a leap second may be inserted or removed,
// from 23:59:58 of 30 June or 31 December to 00:00:02 of the next day: the
// receiver's sentences give no warning of one, so a time carried across it
// may be a second off.
inline bool NearPossibleLeapSecond(const UtcLabel& label) {
  const SystemTime t = FromUnixSeconds(label.seconds);
  if (label.leap) return true;
  const int64_t intoDay =
      label.seconds % 86400 < 0 ? label.seconds % 86400 + 86400 : label.seconds % 86400;
  if (intoDay >= 86400 - 2) return IsLeapSecondDay(t.wMonth, t.wDay);
  if (intoDay <= 2) {
    const SystemTime before = FromUnixSeconds(label.seconds - 86400);
    return IsLeapSecondDay(before.wMonth, before.wDay);
  }
  return false;
}

}  // namespace orlix
