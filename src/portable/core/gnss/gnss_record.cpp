/*
 * Keeps the shared receiver record in working order. It reserves the satellite arrays and texts
 * once so that the receive path need not allocate, empties them when a port changes, and turns the
 * arrays into the status window's list lines. Every write to the texts holds textLock, so the
 * window's Snapshot copies a consistent set. satLinesReady is the handshake between DisplaySat and
 * NotifyGnssUpdate: while DisplaySat rebuilds the lines, no update is posted.
 */
#include "core/gnss/gnss_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace orlix {

void ReserveGnssCapacity(GnssData& gnss) {
  gnss.satIds.reserve(kMaxSatellites);
  gnss.satLevels.reserve(kMaxSatellites);
  gnss.satTalkers.reserve(kMaxSatellites);
  gnss.usedSatIds.reserve(kMaxSatellites);
  gnss.usedSatTalkers.reserve(kMaxSatellites);
  std::lock_guard<std::mutex> hold(gnss.textLock);
  GnssTexts& t = gnss.texts;
  for (std::string* text : {&t.utcText, &t.localTimeText, &t.latitudeText, &t.longitudeText,
                            &t.altitudeText, &t.speedText}) {
    text->reserve(kTextCapacity);
  }
  for (std::string& line : t.satLines) line.reserve(32);
}

void NotifyGnssUpdate(GnssData& gnss, StatusWindowLink& window) {
  if (!window.Exists()) return;
  // Taken and given back in one step, so that a window closing meanwhile
  // (which clears the flag) is never overruled by a stale reading.
  bool ready = true;
  if (!gnss.satLinesReady.compare_exchange_strong(ready, false)) return;
  window.PostGnssUpdate();
  gnss.satLinesReady = true;
}

void ResetGnssData(GnssData& gnss, StateChanger& state, StatusWindowLink& window,
                   SystemClock& clock, const GnssResetHooks& hooks) {
  state.ChangeState(kStateNotFound);
  gnss.receiverSilent = true;
  gnss.timeValid = false;
  gnss.timeMarkedInvalid = false;
  gnss.utcOffsetUnknown = false;
  if (hooks.resetTsipStatus) hooks.resetTsipStatus();
  // The liveness tick is set to the reset time, so time since good data is counted from the reset.
  gnss.lastGoodDataTick = clock.TickMs();
  if (hooks.resetPulseFields) hooks.resetPulseFields();
  {
    std::lock_guard<std::mutex> hold(gnss.textLock);
    // ClearValues leaves softwareVersionText and the line strings in place, so the receiver's
    // version text survives a reset.
    gnss.texts.ClearValues();
  }
  if (window.Exists()) window.ResetGnssDisplay();
}

void ClearSatellites(GnssData& gnss) {
  gnss.satIds.clear();
  gnss.satLevels.clear();
  gnss.satTalkers.clear();
  gnss.usedSatIds.clear();
  gnss.usedSatTalkers.clear();
  // -1 tells the metrics that no used count has arrived since the clear, as distinct from zero
  // satellites used.
  gnss.satellitesInUse = -1;
  std::lock_guard<std::mutex> hold(gnss.textLock);
  gnss.texts.satLineCount = 0;
}

char SatelliteDisplayLetter(int32_t talker) {
  // A marked talker returns its low byte unchanged, so 0x100 | 'J' gives 'J'. Unknown plain
  // letters show as 'x'.
  if ((talker & kDisplayLetterMark) != 0) return static_cast<char>(talker & 0xFF);
  switch (talker) {
    case 'P':
      return 'G';
    case 'L':
      return 'R';
    case 'A':
      return 'E';
    case 'B':
      return 'C';
    default:
      return 'x';
  }
}

void DisplaySat(GnssData& gnss, Journal& journal) {
  // The flag stays false for the whole rebuild. NotifyGnssUpdate's compare-exchange needs true, so
  // it posts nothing until the end of this function sets the flag back.
  gnss.satLinesReady = false;
  const size_t count = gnss.satIds.size();
  // Only the first 30 entries get lines, although the arrays can hold up to kMaxSatellites.
  const size_t shown = std::min(count, GnssTexts::kSatLineCapacity);
  {
    std::lock_guard<std::mutex> hold(gnss.textLock);
    for (size_t i = 0; i < shown; ++i) {
      const int32_t id = gnss.satIds[i];
      // A satellite counts as used when its id appears anywhere in usedSatIds, whatever its
      // talker.
      const bool used =
          std::find(gnss.usedSatIds.begin(), gnss.usedSatIds.end(), id) != gnss.usedSatIds.end();
      const char letter =
          SatelliteDisplayLetter(i < gnss.satTalkers.size() ? gnss.satTalkers[i] : 0);
      // A satellite without a level (a short levels array) shows as unknown
      // rather than borrowing its neighbour's level.
      const float level = i < gnss.satLevels.size() ? gnss.satLevels[i] : -1.0f;
      // Formatted by hand: this runs for every GSV sentence, up to 30 lines
      // each, and printf would be most of the receive path's time.
      char line[64];
      char* out = line;
      char* const end = line + sizeof line;
      if (!used)
        *out++ = '(';
      else
        *out++ = ' ';
      *out++ = letter;
      // For id 12 with talker 'P', the line starts "(G12)" when the satellite is unused and " G12"
      // when it is used.
      out = std::to_chars(out, end, id).ptr;
      if (!used) *out++ = ')';
      *out++ = '\t';
      // A level of 38.5 gives " G12\t38.50". A level of 0 gives "0.00", and a missing (negative)
      // level gives "-.--".
      if (level > 0) {
        // Same digits as "%.02f".
        const auto result =
            std::to_chars(out, end, static_cast<double>(level), std::chars_format::fixed, 2);
        // If the conversion fails, the digits are left out and the line ends at the tab.
        out = result.ec == std::errc() ? result.ptr : out;
      } else {
        const char* text = level == 0 ? "0.00" : "-.--";
        std::memcpy(out, text, 4);
        out += 4;
      }
      *out = '\0';
      gnss.texts.satLines[i].assign(line, static_cast<size_t>(out - line));
    }
    gnss.texts.satLineCount = count <= 29 ? static_cast<int32_t>(count) : 0;
  }
  gnss.satLinesReady = true;
  journal.Trace(4, "DisplaySat %d (fix %d)", static_cast<int>(count),
                static_cast<int>(gnss.usedSatIds.size()));
}

}  // namespace orlix
