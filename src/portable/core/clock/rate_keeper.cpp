#include "core/clock/rate_keeper.h"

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
  if (key.QueryValue(name, 64, value) != regerr::kSuccess) return std::nullopt;
  std::string text(value.data.begin(), value.data.end());
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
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
  preparationError_ = clock_.PrepareRateAdjustment();

  std::unique_ptr<RegistryKey> key;
  if (registry_.OpenKey(kSettingsKey, false, key) != regerr::kSuccess) return;
  const std::optional<std::string> foundText = ReadText(*key, kSteeringRateValue);
  const std::optional<std::string> markText = ReadText(*key, kSteeringMarkValue);
  key.reset();
  if (!foundText && !markText) return;  // the last run gave its rate back

  const std::optional<ClockRate> found = foundText ? ParseRate(*foundText) : std::nullopt;
  const std::optional<ClockRate> mark = markText ? ParseRate(*markText) : std::nullopt;
  ClockRate current;
  const uint32_t readError = clock_.ReadRate(current);
  // Still the rate the program set: nobody has touched it since.
  const bool ours = found && mark && !mark->systemOwned && readError == 0 && !current.systemOwned &&
                    std::llabs(current.units - mark->units) <= 1;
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
    journal_.Trace(2,
                   "%s: an earlier run that did not end cleanly steered the PC clock, but its "
                   "rate has changed since (now %s, that run set %s): another time service "
                   "keeps it; the rate found by that run is forgotten",
                   kThread, readError == 0 ? RateText(current).c_str() : "unknown",
                   markText ? markText->c_str() : "nothing");
  }
  Store(nullptr, nullptr);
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
  return !lastWriteMs_ || clock_.TickMs() - *lastWriteMs_ >= kStoreIntervalMs;
}

uint32_t RateKeeper::Adjust(double ppm) {
  std::lock_guard<std::mutex> hold(lock_);
  if (preparationError_ != 0) return preparationError_;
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
    clearPending_ = false;
  } else if (const uint32_t error = clock_.AdjustRate(ppm); error != 0) {
    return error;
  }
  if (!WriteDue()) return 0;
  ClockRate mark;
  if (clock_.ReadRate(mark) != 0) return 0;
  if (!stored_) {
    if (Store(&found_, &mark)) stored_ = true;
  } else if (std::llabs(mark.units - markUnits_) > 1) {
    Store(nullptr, &mark);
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
    journal_.Trace(3, "%s: the PC clock's rate is given back (%s)", kThread,
                   RateText(found_).c_str());
    clearPending_ = stored_;
  }
  if (!clearPending_) return;
  if (atStop || WriteDue()) {
    if (Store(nullptr, nullptr)) {
      stored_ = false;
      clearPending_ = false;
    }
  }
}

void RateKeeper::Tick() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!clearPending_ || !WriteDue()) return;
  }
  GiveBack(false);
}

bool RateKeeper::Store(const ClockRate* found, const ClockRate* mark) {
  lastWriteMs_ = clock_.TickMs();
  std::unique_ptr<RegistryKey> key;
  if (registry_.OpenKey(kSettingsKey, true, key) != regerr::kSuccess &&
      registry_.CreateKey(kSettingsKey, key) != regerr::kSuccess)
    return false;
  bool written = true;
  auto put = [&](std::string_view name, const ClockRate* rate) {
    if (rate != nullptr) {
      written &= key->SetValue(name, regtype::kSz, TextBytes(RateText(*rate))) == regerr::kSuccess;
      return;
    }
    RegistryValue stored;
    if (key->QueryValue(name, 64, stored) == regerr::kSuccess)
      written &= key->DeleteValue(name) == regerr::kSuccess;
  };
  if (found != nullptr || mark == nullptr) put(kSteeringRateValue, found);
  put(kSteeringMarkValue, mark);
  if (written && mark != nullptr) markUnits_ = mark->units;
  return written;
}

}  // namespace orlix
