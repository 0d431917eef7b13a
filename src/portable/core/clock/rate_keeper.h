// The PC clock's rate, given back. A steered rate left in force when the
// program ends drifts the clock by up to 500 ppm (43 s a day) with nobody
// watching, so the rate the system kept before the first change is put
// back at every stop, and when the discipline is switched off.
//
// A run that ends without that (a crash, a kill) is caught at the next
// start: at its first change the program stores the rate it found and the
// band of rates it has set (the "steering" mark: lowest and highest) in the
// settings key, and clears both at a clean stop. A start that finds the
// mark puts the found rate back only when the rate in force lies within
// that band, give or take one unit of the system's; otherwise another time
// service set the clock's rate since, and its rate stays. (The loop moves
// the rate every second while the mark is stored once a minute at most: a
// single rate would almost never match. Once the loop has settled, its
// band holds every rate it sets.) The store is written for this at most once a minute (the
// mark follows the loop's rate at that pace), except for the clearing at a
// stop, which must not wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/journal/journal.h"
#include "seams/registry.h"
#include "seams/system_clock.h"

namespace orlix {

// The two values in the settings key (HKLM\SOFTWARE\Velmor\ORLIX), written
// by the program itself, not settings: the rate found before the first
// change ("system" on Windows when the system kept its own rate), and the
// lowest and highest rate set ("low high"), in the system's units as
// decimal text.
inline constexpr std::string_view kSteeringRateValue = "SteeringRate";
inline constexpr std::string_view kSteeringMarkValue = "SteeringMark";

class RateKeeper {
 public:
  static constexpr uint32_t kStoreIntervalMs = 60000;

  RateKeeper(Journal& journal, SystemClock& clock, Registry& registry);

  // At the start, with the journal open: what a run that did not end
  // cleanly left is put back or forgotten, and the system is asked for
  // what steering needs.
  void Start();
  // The loop's change of the rate (SystemClock::AdjustRate); the first one
  // reads the rate to put back, and the mark is stored when its minute has
  // come. 0 or the cause.
  uint32_t Adjust(double ppm);
  // The cause that PrepareRateAdjustment gave at the start (0: none).
  uint32_t PreparationError() const;
  // The rate found is put back (if the program changed it). atStop: the
  // stored values are cleared now; otherwise within the minute.
  void GiveBack(bool atStop);
  // Once a second: a clearing of the store that waited for its minute.
  void Tick();
  // The program's rate is in force (a change not yet given back).
  bool Changed() const;

 private:
  // Writes the found rate (when given) and the mark (the band of rates set),
  // or deletes both (neither).
  bool Store(const ClockRate* found, bool mark);
  bool WriteDue() const;

  Journal& journal_;
  SystemClock& clock_;
  Registry& registry_;
  mutable std::mutex lock_;
  uint32_t preparationError_ = 0;
  bool changed_ = false;
  ClockRate found_;
  bool stored_ = false;  // the values are in the store
  // The lowest and highest rate this run set, and the band last stored.
  bool bandKnown_ = false;
  int64_t bandLow_ = 0;
  int64_t bandHigh_ = 0;
  int64_t storedLow_ = 0;
  int64_t storedHigh_ = 0;
  bool clearPending_ = false;  // given back; the store waits for its minute
  std::optional<uint32_t> lastWriteMs_;
};

}  // namespace orlix
