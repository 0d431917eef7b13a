/*
 * Steers the PC clock's rate and makes sure the rate it found can be given back, even after a run
 * that ended without doing so. On the first adjustment it reads the rate in force. At most once
 * per store interval, it writes that rate and a mark under the settings key. The mark holds the
 * lowest and highest rate set so far. At the next start, the found rate is restored only if the
 * current rate still lies within one unit of the mark, and both values are then removed. GiveBack
 * restores the rate and removes the values, leaving the removal to Tick until a store is due
 * unless the program is stopping.
 */
#include "core/clock/rate_keeper.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "seams/error_text.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
constexpr std::string_view kSystemOwned = "system";

// The terminating zero is appended because stored text is read back only up to its first zero.
std::vector<uint8_t> TextBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::string RateText(const ClockRate& rate) {
  return rate.systemOwned ? std::string(kSystemOwned) : std::to_string(rate.units);
}

// The text of a stored value, up to its first zero.
std::optional<std::string> ReadText(RegistryKey& key, std::string_view name) {
  RegistryValue value;
  // At most 64 bytes are read; an absent value and any other failure both give nullopt.
  if (key.QueryValue(name, 64, value) != regerr::kSuccess) return std::nullopt;
  std::string text(value.data.begin(), value.data.end());
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

// The mark: the lowest and highest rate the run set ("low high"), or one
// rate.
struct RateBand {
  int64_t low = 0;
  int64_t high = 0;
};

// "100 120" gives {100, 120} and "5" gives {5, 5}. "120 100", an empty part or trailing characters
// are refused.
bool ParseBand(const std::string& text, RateBand& band) {
  const size_t space = text.find(' ');
  auto number = [](std::string_view part) -> std::optional<int64_t> {
    int64_t units = 0;
    const char* end = part.data() + part.size();
    const auto [at, error] = std::from_chars(part.data(), end, units);
    if (error != std::errc{} || at != end || part.empty()) return std::nullopt;
    return units;
  };
  const std::string_view whole(text);
  const std::optional<int64_t> low = number(whole.substr(0, space));
  const std::optional<int64_t> high =
      space == std::string::npos ? low : number(whole.substr(space + 1));
  if (!low || !high || *high < *low) return false;
  band = RateBand{*low, *high};
  return true;
}

std::string BandText(int64_t low, int64_t high) {
  return std::to_string(low) + " " + std::to_string(high);
}

std::optional<ClockRate> ParseRate(const std::string& text) {
  if (text == kSystemOwned) return ClockRate{0, true};
  int64_t units = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, units);
  if (error != std::errc{} || at != end || text.empty()) return std::nullopt;
  return ClockRate{units, false};
}

}  // namespace

RateKeeper::RateKeeper(Journal& journal, SystemClock& clock, Registry& registry)
    : journal_(journal), clock_(clock), registry_(registry) {}

void RateKeeper::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  // Kept so that Adjust refuses every adjustment while preparation failed.
  preparationError_ = clock_.PrepareRateAdjustment();

  std::unique_ptr<RegistryKey> key;
  if (registry_.OpenKey(kSettingsKey, false, key) != regerr::kSuccess) return;
  const std::optional<std::string> foundText = ReadText(*key, kSteeringRateValue);
  const std::optional<std::string> markText = ReadText(*key, kSteeringMarkValue);
  key.reset();
  if (!foundText && !markText) return;  // the last run gave its rate back

  const std::optional<ClockRate> found = foundText ? ParseRate(*foundText) : std::nullopt;
  RateBand band;
  const bool marked = markText && ParseBand(*markText, band);
  ClockRate current;
  const uint32_t readError = clock_.ReadRate(current);
  // Still a rate the program set (within one unit of the band it had set
  // by its last store): nobody has touched it since. The loop moves the
  // rate a little every second, and the store follows at most once a
  // minute, so the band and not the last rate set is what tells.
  const bool ours = found && marked && readError == 0 && !current.systemOwned &&
                    current.units >= band.low - 1 && current.units <= band.high + 1;
  if (ours) {
    const uint32_t error = clock_.RestoreRate(*found);
    if (error == 0) {
      journal_.Trace(2,
                     "%s: an earlier run that did not end cleanly left the PC clock's rate "
                     "steered: the rate it found (%s) is put back",
                     kThread, RateText(*found).c_str());
    } else {
      journal_.Trace(2, "%s: the PC clock's rate could not be given back [cause %d (%s)]", kThread,
                     static_cast<int>(error), ErrorText(error).c_str());
    }
  } else {
    std::string set = markText ? *markText : "nothing";
    if (marked)
      set = band.low == band.high ? std::to_string(band.low)
                                  : std::to_string(band.low) + " to " + std::to_string(band.high);
    journal_.Trace(2,
                   "%s: an earlier run that did not end cleanly steered the PC clock, but its "
                   "rate has changed since (now %s, that run set %s): another time service "
                   "keeps it; the rate found by that run is forgotten",
                   kThread, readError == 0 ? RateText(current).c_str() : "unknown", set.c_str());
  }
  // Both values are removed whichever branch was taken, so a found rate is acted on by one start
  // only.
  Store(nullptr, false);
}

uint32_t RateKeeper::PreparationError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return preparationError_;
}

bool RateKeeper::Changed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return changed_;
}

bool RateKeeper::WriteDue() const {
  // lastWriteMs_ is set at each store attempt, even a failed one, so a failing registry is tried
  // at most once per interval.
  return !lastWriteMs_ || clock_.TickMs() - *lastWriteMs_ >= kStoreIntervalMs;
}

uint32_t RateKeeper::Adjust(double ppm) {
  std::lock_guard<std::mutex> hold(lock_);
  if (preparationError_ != 0) return preparationError_;
  // The first adjustment since start or since the last give-back, the only moment the rate found
  // is read.
  if (!changed_) {
    // A rate that cannot be read could not be given back: the clock is
    // stepped instead.
    ClockRate found;
    if (const uint32_t error = clock_.ReadRate(found); error != 0) return error;
    if (const uint32_t error = clock_.AdjustRate(ppm); error != 0) return error;
    // Still stored from before the give-back (its clearing waited): the
    // rate found then is the one found now.
    if (!stored_) found_ = found;
    changed_ = true;
    // The pending removal is cancelled, because the stored values now describe this new steering.
    clearPending_ = false;
  } else if (const uint32_t error = clock_.AdjustRate(ppm); error != 0) {
    return error;
  }
  ClockRate set;
  // An unreadable or system-owned rate widens no band and stores nothing. The adjustment itself
  // succeeded, so 0 is still returned.
  if (clock_.ReadRate(set) != 0 || set.systemOwned) return 0;
  // The band starts at the first rate set. For example, rates 100 then 97 then 103 give a band of
  // 97 to 103.
  if (!bandKnown_) {
    bandLow_ = bandHigh_ = set.units;
    bandKnown_ = true;
  }
  bandLow_ = std::min(bandLow_, set.units);
  bandHigh_ = std::max(bandHigh_, set.units);
  if (!WriteDue()) return 0;
  // The first store writes the found rate and the mark. Later stores rewrite only the mark, and
  // only when the band has widened.
  if (!stored_) {
    if (Store(&found_, true)) stored_ = true;
  } else if (bandLow_ != storedLow_ || bandHigh_ != storedHigh_) {
    Store(nullptr, true);
  }
  return 0;
}

void RateKeeper::GiveBack(bool atStop) {
  std::lock_guard<std::mutex> hold(lock_);
  if (changed_) {
    const uint32_t error = clock_.RestoreRate(found_);
    if (error != 0) {
      // The mark stays, so that the next start tries again.
      journal_.Trace(2, "%s: the PC clock's rate could not be given back [cause %d (%s)]", kThread,
                     static_cast<int>(error), ErrorText(error).c_str());
      return;
    }
    changed_ = false;
    bandKnown_ = false;
    journal_.Trace(3, "%s: the PC clock's rate is given back (%s)", kThread,
                   RateText(found_).c_str());
    // A removal is pending only if something was stored.
    clearPending_ = stored_;
  }
  if (!clearPending_) return;
  // At stop, the values are removed at once. Otherwise the removal waits for the store interval.
  if (atStop || WriteDue()) {
    if (Store(nullptr, false)) {
      stored_ = false;
      clearPending_ = false;
    }
  }
}

void RateKeeper::Tick() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The lock is released before GiveBack, which takes the same non-recursive mutex itself.
    if (!clearPending_ || !WriteDue()) return;
  }
  GiveBack(false);
}

bool RateKeeper::Store(const ClockRate* found, bool mark) {
  lastWriteMs_ = clock_.TickMs();
  std::unique_ptr<RegistryKey> key;
  if (registry_.OpenKey(kSettingsKey, true, key) != regerr::kSuccess &&
      registry_.CreateKey(kSettingsKey, key) != regerr::kSuccess)
    return false;
  bool written = true;
  auto put = [&](std::string_view name, const std::optional<std::string>& text) {
    if (text) {
      written &= key->SetValue(name, regtype::kSz, TextBytes(*text)) == regerr::kSuccess;
      return;
    }
    // Only a value that exists is deleted, so an absent one does not count as a failed write.
    RegistryValue stored;
    if (key->QueryValue(name, 64, stored) == regerr::kSuccess)
      written &= key->DeleteValue(name) == regerr::kSuccess;
  };
  // The rate value is written when a found rate is given and removed when the mark is cleared.
  // Mark-only updates leave it alone.
  if (found != nullptr || !mark) {
    put(kSteeringRateValue, found != nullptr ? std::optional(RateText(*found)) : std::nullopt);
  }
  put(kSteeringMarkValue, mark ? std::optional(BandText(bandLow_, bandHigh_)) : std::nullopt);
  // The stored band is updated only after a full success, so a failed write is tried again when
  // the next store is due.
  if (written && mark) {
    storedLow_ = bandLow_;
    storedHigh_ = bandHigh_;
  }
  return written;
}

}  // namespace orlix
