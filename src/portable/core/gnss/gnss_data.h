// What the receiver last reported. Written by the decoders and the pulse
// handling on the receive thread; read by the supervisor (flags, ticks) and
// by the status window (texts, through a snapshot).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "seams/system_clock.h"

namespace orlix {

// The texts the status window shows, copied out together so that the window
// never sees a text half replaced.
struct GnssTexts {
  static constexpr size_t kSatLineCapacity = 30;

  std::string utcText;
  std::string localTimeText;
  std::string latitudeText;  // ANSI code page: the degree sign is byte 0xB0
  std::string longitudeText;
  std::string altitudeText;
  std::string speedText;
  std::string softwareVersionText;
  std::array<std::string, kSatLineCapacity> satLines;
  int32_t satLineCount = 0;

  // Empties what the receiver reported: the time, position and speed
  // values, and the satellite list's length (the lines stay allocated).
  void ClearValues() {
    utcText.clear();
    localTimeText.clear();
    latitudeText.clear();
    longitudeText.clear();
    altitudeText.clear();
    speedText.clear();
    satLineCount = 0;
  }
};

struct GnssData {
  // --- Time (receive thread only, except the resets while it is stopped).
  SystemTime utcTime{};  // wYear 0: none
  std::atomic<bool> timeReceived{false};
  std::atomic<bool> timeValid{false};
  // Performance counter when the decoders last stored a time into utcTime,
  // and how many they have stored: the pulse handling tells from them which
  // second a sentence belongs to and whether a new one arrived.
  int64_t timeArrivalCount = 0;
  std::atomic<uint32_t> timeSerial{0};
  // The receiver itself says its time is not to be trusted (RMC status V, a
  // TSIP health report without a usable time), or sends GPS time without
  // the UTC offset that turns it into UTC. The texts still show what it
  // sent; the clock is not set from it.
  std::atomic<bool> timeMarkedInvalid{false};
  std::atomic<bool> utcOffsetUnknown{false};

  // A decoder stored the time of the second that began at the last pulse.
  void StoreTime(const SystemTime& utc, int64_t arrivalCount) {
    utcTime = utc;
    timeArrivalCount = arrivalCount;
    timeSerial.fetch_add(1);
    timeReceived = true;
  }

  // --- Position and fix.
  std::atomic<bool> fix3D{false};

  // --- Satellite tables (receive thread only). Capacity is kept between
  // sentences so that decoding does not allocate.
  std::vector<int32_t> satIds;
  std::vector<float> satLevels;
  std::vector<int32_t> satTalkers;
  std::vector<int32_t> usedSatIds;
  std::vector<int32_t> usedSatTalkers;
  std::atomic<bool> satLinesReady{true};
  // How many satellites the receiver last said it uses (-1: not said since
  // the tables were cleared); read by the metrics.
  std::atomic<int32_t> satellitesInUse{-1};

  // --- Receiver facts.
  std::atomic<bool> m400Identified{false};
  std::atomic<bool> identifyPending{true};
  std::atomic<uint32_t> lastFirmwareQueryTick{0};
  std::atomic<bool> antennaOk{false};
  std::atomic<bool> leapSecondKnown{false};
  std::atomic<int32_t> leapSeconds{0};
  std::atomic<char> dynamicMode{0};

  // --- Liveness.
  std::atomic<bool> receiverSilent{true};
  std::atomic<uint32_t> lastGoodDataTick{0};

  // --- Texts: written under textLock by the receive thread (and the
  // resets), copied out under it by the window.
  mutable std::mutex textLock;
  GnssTexts texts;

  GnssTexts Snapshot() const {
    std::lock_guard<std::mutex> hold(textLock);
    return texts;
  }
};

}  // namespace orlix
