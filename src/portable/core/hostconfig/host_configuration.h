// The PC's time configuration as the program last knew it, and the
// once-a-second check that compares it with what the system reports now.
//
// The clock is only set while the PC's zone is the one the user confirmed and
// nothing else keeps the clock on Internet time: `internetTimeState` is the
// value the receive thread reads before every clock setting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/journal/journal.h"
#include "core/model/time_configuration.h"
#include "core/settings/settings.h"
#include "seams/time_config_source.h"

namespace orlix {

// What the PC is doing now: bias, daylight option and zone name (locked
// copies), and the Internet-time state: 0 nothing else synchronises the
// clock, 1 something does, -1 undetermined (a read failed, or the W32Time
// check was just switched and the next check will tell).
struct HostConfiguration : SharedTimeConfiguration {
  std::atomic<int> internetTimeState{-1};
};

// The configuration the user last confirmed (settings Bias, Daylight,
// ReferenceTZ).
using ReferenceConfiguration = SharedTimeConfiguration;

// Who hears about changes: the control window, which forwards both to the
// status window. Calls return at once (a window posts, it never waits).
class HostConfigObserver {
 public:
  virtual ~HostConfigObserver() = default;
  // The time-configuration lines must be redrawn (message 0x1405).
  virtual void PostShowTimeConfiguration() = 0;
  // The PC's time configuration changed since it was last known (0x1404).
  virtual void PostTimeConfigurationChanged() = 0;
};

class NoHostConfigObserver : public HostConfigObserver {
 public:
  void PostShowTimeConfiguration() override {}
  void PostTimeConfigurationChanged() override {}
};

inline constexpr const char* kDaylightAutomaticText =
    "Automatically adjust clock for daylight saving changes";
inline constexpr const char* kDaylightManualText = "Don't adjust clock for daylight saving changes";
inline constexpr const char* kInternetTimeSyncText =
    "Automatic synchronization. ORLIX for m410 is disabled";
inline constexpr const char* kInternetTimeNoSyncText =
    "No synchronization with an Internet time server.";
inline constexpr const char* kW32TimeIgnoredText =
    "User requires to ignore the W32Time service status";

// The daylight text: any non-zero option is automatic adjustment.
const char* DaylightText(int32_t daylight);
// The Internet-time text: any non-zero state means the program stands aside.
const char* InternetTimeText(int state);

// "UTC %c %2.2d:%2.2d": the sign is that of local time against UTC, so a
// bias of 0 or more is written "-" (bias -60 gives "UTC + 01:00", bias 0
// gives "UTC - 00:00").
std::string FormatUtcOffset(int32_t bias);

// The name of a service state ("STOPPED", "RUNNING", ...; "Unknown").
const char* ServiceStateName(uint32_t state);

class HostConfigurationCheck {
 public:
  // settings: W32Time decides whether the time service is looked at.
  // store and newConfiguration: a changed configuration is recorded there.
  HostConfigurationCheck(TimeConfigSource& source, Journal& journal, Settings& settings,
                         SettingsStore& store, std::atomic<uint8_t>& newConfiguration,
                         HostConfiguration& host, HostConfigObserver& observer);

  // The zone now in force. False when its bias cannot be read; `error` then
  // holds the system's error code.
  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error);
  bool ReadTimeZone(TimeZoneReading& zone);

  // Whether something else synchronises the clock with Internet time: state
  // 1 it does, 0 it does not. False when that cannot be determined; `error`
  // then holds the last system error met on the way. `text` is the service
  // state name or the configured type that decided.
  bool ReadInternetTimeState(uint8_t& state, std::string& text, uint32_t& error);
  bool ReadInternetTimeState(uint8_t& state, std::string& text);

  // The supervisor's once-a-second comparison.
  void CheckHostConfiguration();

 private:
  bool StateFromType(uint8_t& state, std::string& text, uint32_t& error);

  TimeConfigSource& source_;
  Journal& journal_;
  Settings& settings_;
  SettingsStore& store_;
  std::atomic<uint8_t>& newConfiguration_;
  HostConfiguration& host_;
  HostConfigObserver& observer_;

  // Each kind of failure is journalled once per streak of failures; the next
  // success re-arms it.
  std::atomic<bool> timeZoneFailureReported_{false};
  std::atomic<bool> internetTimeFailureReported_{false};
  // The step at which the time-service query last failed (kNone: it
  // answered), and whether an unknown type has been reported since the
  // state was last determined.
  std::atomic<TimeServiceStatus::Failure> serviceFailureReported_{
      TimeServiceStatus::Failure::kNone};
  std::atomic<bool> unknownTypeReported_{false};
};

// The user switched the check of the system's time service on (`check`) or
// off. The setting holds at once; it is stored with the stored
// NewConfiguration value written back as it is, and journalled. The
// Internet-time state becomes undetermined, so that the next host check reads
// it afresh, journals it and refreshes the icon. False when the settings could
// not be written (the choice then holds until the program ends).
bool SwitchTimeServiceCheck(bool check, Settings& settings, SettingsStore& store,
                            const std::atomic<uint8_t>& newConfiguration, Journal& journal,
                            std::atomic<int>& internetTimeState);

}  // namespace orlix
