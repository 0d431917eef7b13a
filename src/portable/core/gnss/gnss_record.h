// Operations on the shared receiver record: the update notification, the
// resets done when a port opens, and the satellite list lines.
#pragma once

#include <cstddef>
#include <functional>

#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "seams/system_clock.h"

namespace orlix {

// The in-view table never grows beyond this many entries. A receiver whose
// first GSV message of a cycle is always refused (a talker without signal
// ids in that message) would otherwise append its later messages forever.
inline constexpr size_t kMaxSatellites = 128;

// Text capacity reserved once so that replacing a text on the receive path
// does not allocate.
inline constexpr size_t kTextCapacity = 64;

// Gives the satellite arrays and the texts their working capacity.
void ReserveGnssCapacity(GnssData& gnss);

// Tells the status window that receiver data changed (message 0x1401),
// unless the display data is being rebuilt or there is no window.
void NotifyGnssUpdate(GnssData& gnss, StatusWindowLink& window);

// What the reset needs from subsystems that own other parts of the link
// state. Either may be empty.
struct GnssResetHooks {
  std::function<void()> resetTsipStatus;   // the TSIP decoder's status fields
  std::function<void()> resetPulseFields;  // the pulse handling's counts (ppsCount ...)
};

// Forgets everything the previous receiver said; used when a port is opened
// or another port is chosen.
void ResetGnssData(GnssData& gnss, StateChanger& state, StatusWindowLink& window,
                   SystemClock& clock, const GnssResetHooks& hooks);

// Empties the five satellite arrays and the shown line count.
void ClearSatellites(GnssData& gnss);

// Rebuilds the satellite list lines from the arrays.
void DisplaySat(GnssData& gnss, Journal& journal);

// Display letter of a constellation's talker letter ('P' -> 'G', ...).
char SatelliteDisplayLetter(int32_t talker);

// A talker value with this bit carries its display letter in the low byte
// (the constellations that only NmeaCompat takes: QZSS 'J', NavIC 'I').
inline constexpr int32_t kDisplayLetterMark = 0x100;

}  // namespace orlix
