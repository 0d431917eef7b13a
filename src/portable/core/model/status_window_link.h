// How the engine's threads reach the status window. Every call returns at
// once: a window implementation posts, it never waits for its own thread.
#pragma once

#include <string>

namespace orlix {

class StatusWindowLink {
 public:
  virtual ~StatusWindowLink() = default;
  // True while the status window exists and has a window.
  virtual bool Exists() = 0;
  // Receiver data changed; the window copies the texts (message 0x1401).
  virtual void PostGnssUpdate() = 0;
  // Journals "--> Resetting GNSS parameters" and empties the receiver fields.
  virtual void ResetGnssDisplay() = 0;
  // The feature line under the receiver data.
  virtual void ShowFeatureText(const std::string& text) = 0;
  // The value beside "Last Windows Clock Update:" (field 1022).
  virtual void ShowLastClockUpdate(const std::string& text) = 0;
  // The PC clock's offset at the last pulse, with its mean, RMS and drift.
  virtual void ShowClockOffset(const std::string& /*text*/) {}
  // What the open port is ("USB adapter (ftdi_sio)"), at each opening.
  virtual void ShowPortKind(const std::string& /*text*/) {}
  // "Baud Rate: %d (checking %s messages)" while a profile is tried.
  virtual void ShowProbingText(const std::string& text) { ShowFeatureText(text); }
  // "Baud Rate: %d - Receiving %s messages" once the state shows data.
  virtual void ShowReceivingText(const std::string& text) { ShowFeatureText(text); }
  // Blinks the activity lamp: received characters while the time is valid.
  virtual void StartActivityLed() {}
  // Enables or greys the receiver part; the NMEA scanner calls it when the
  // 3D fix it last showed changes.
  virtual void EnableGnssDisplay(bool /*enabled*/) {}
  // Forgets how many satellite lines the list shows, so that the next update
  // rebuilds the list even when the count is the same.
  virtual void ForceSatelliteListRebuild() {}
};

// No window at all: a run without one, and most tests.
class NoStatusWindow : public StatusWindowLink {
 public:
  bool Exists() override { return false; }
  void PostGnssUpdate() override {}
  void ResetGnssDisplay() override {}
  void ShowFeatureText(const std::string&) override {}
  void ShowLastClockUpdate(const std::string&) override {}
};

}  // namespace orlix
