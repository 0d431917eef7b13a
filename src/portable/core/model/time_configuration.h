// The time configurations that the settings store keeps: the reference the
// user confirmed, and the flag that says the PC no longer matches it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace orlix {

struct TimeConfiguration {
  static constexpr size_t kZoneNameSize = 128;  // with the terminating zero

  int32_t bias = -1;      // minutes, Windows' sign (UTC = local + bias); -1 none
  int32_t daylight = -1;  // 1 adjust for daylight saving, 0 do not; -1 none
  char zoneName[kZoneNameSize] = {};

  // Stores a zone name, cut to what the field holds.
  void SetZoneName(const char* text, size_t length) {
    if (length >= kZoneNameSize) length = kZoneNameSize - 1;
    std::memcpy(zoneName, text, length);
    zoneName[length] = '\0';
  }
  void SetZoneName(const std::string& text) { SetZoneName(text.data(), text.size()); }
};

// A configuration that several threads read and write: copies in and out
// under a small lock, so a reader never sees half of an update.
class SharedTimeConfiguration {
 public:
  TimeConfiguration Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  void Set(const TimeConfiguration& value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = value;
  }
  // Changes some fields in place, so that a concurrent Set of the others is
  // not undone by a copy taken earlier.
  template <typename Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(value_);
  }

 private:
  mutable std::mutex lock_;
  TimeConfiguration value_;
};

}  // namespace orlix
