/*
 * Reads the PC's time zone and whether something else keeps the clock on Internet time, compares
 * both with the last known HostConfiguration, and reports changes to the journal and the observer.
 * CheckHostConfiguration drives each pass: it calls ReadTimeZone first, then
 * ReadInternetTimeState. ReadInternetTimeState asks the time service and, when the service cannot
 * be queried, lets StateFromType decide from the configured synchronisation type. Failure flags
 * kept across calls limit each repeated failure to one journal line per streak.
 * SwitchTimeServiceCheck flips the setting that decides whether the service is consulted, and it
 * makes the next pass reread the state.
 */
#include "core/hostconfig/host_configuration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings/registry_reads.h"

namespace orlix {

const char* DaylightText(int32_t daylight) {
  return daylight != 0 ? kDaylightAutomaticText : kDaylightManualText;
}

const char* InternetTimeText(int state) {
  return state != 0 ? kInternetTimeSyncText : kInternetTimeNoSyncText;
}

std::string FormatUtcOffset(int32_t bias) {
  // In 64 bits, so that the most negative bias still has a magnitude.
  const int64_t magnitude = std::llabs(static_cast<long long>(bias));
  char text[48];
  // The digits come from the magnitude and the sign from the bias. For example, bias 330 gives
  // 330/60 = 5 and 330%60 = 30, written "UTC - 05:30"; "%2.2d" pads each part to two digits.
  std::snprintf(text, sizeof text, "UTC %c %2.2d:%2.2d", bias >= 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return text;
}

// Any value outside the seven known states maps to "Unknown", so every state the service reports
// can still be journalled.
const char* ServiceStateName(uint32_t state) {
  switch (state) {
    case servicestate::kStopped:
      return "STOPPED";
    case servicestate::kStartPending:
      return "START_PENDING";
    case servicestate::kStopPending:
      return "STOP_PENDING";
    case servicestate::kRunning:
      return "RUNNING";
    case servicestate::kContinuePending:
      return "CONTINUE_PENDING";
    case servicestate::kPausePending:
      return "PAUSE_PENDING";
    case servicestate::kPaused:
      return "PAUSED";
    default:
      return "Unknown";
  }
}

HostConfigurationCheck::HostConfigurationCheck(TimeConfigSource& source, Journal& journal,
                                               Settings& settings, SettingsStore& store,
                                               std::atomic<uint8_t>& newConfiguration,
                                               HostConfiguration& host,
                                               HostConfigObserver& observer)
    : source_(source),
      journal_(journal),
      settings_(settings),
      store_(store),
      newConfiguration_(newConfiguration),
      host_(host),
      observer_(observer) {}

// The reading is reset before the source fills it, so fields the source leaves alone are zero or
// empty. The name's last byte is then forced to NUL, so "%s" in journal lines cannot run past the
// array even when the source filled it completely.
bool HostConfigurationCheck::ReadTimeZone(TimeZoneReading& zone, uint32_t& error) {
  error = 0;
  zone = TimeZoneReading{};
  const bool read = source_.ReadTimeZone(zone, error);
  zone.zoneName[sizeof zone.zoneName - 1] = '\0';
  return read;
}

// Overload for callers that do not need the error code; the code is dropped.
bool HostConfigurationCheck::ReadTimeZone(TimeZoneReading& zone) {
  uint32_t error = 0;
  return ReadTimeZone(zone, error);
}

bool HostConfigurationCheck::ReadInternetTimeState(uint8_t& state, std::string& text) {
  uint32_t error = 0;
  return ReadInternetTimeState(state, text, error);
}

bool HostConfigurationCheck::ReadInternetTimeState(uint8_t& state, std::string& text,
                                                   uint32_t& error) {
  // Text and error are cleared first, so the paths that set neither still leave empty text and a
  // zero code.
  text.clear();
  error = 0;
  if (settings_.W32Time.load() != 1) {
    // The user asked to set the clock whatever Windows does; the service is
    // not looked at, and when it is again its failures count afresh.
    serviceFailureReported_ = TimeServiceStatus::Failure::kNone;
    unknownTypeReported_ = false;
    state = 0;
    return true;
  }

  const TimeServiceStatus status = source_.QueryTimeService();
  if (status.failure == TimeServiceStatus::Failure::kNone) {
    serviceFailureReported_ = TimeServiceStatus::Failure::kNone;
    unknownTypeReported_ = false;
    text = ServiceStateName(status.state);
    journal_.Trace(5, "W32Time status is %s", text.c_str());
    // A service on its way up, paused or pausing may still move the clock;
    // only one that is stopped or stopping leaves it to us.
    state = (status.state == servicestate::kStopped || status.state == servicestate::kStopPending)
                ? 0
                : 1;
    return true;
  }

  // The same unreachable service would otherwise fill the journal with the
  // same line every second.
  if (serviceFailureReported_.exchange(status.failure) != status.failure) {
    const int cause = static_cast<int>(status.error);
    switch (status.failure) {
      case TimeServiceStatus::Failure::kOpenManager:
        journal_.Trace(2, "Can't open Service Manager cause '%d'", cause);
        break;
      case TimeServiceStatus::Failure::kOpenService:
        journal_.Trace(2, "Can't get Service status of w32time cause '%d'", cause);
        break;
      default:
        journal_.Trace(2, "Can't get Service status cause '%d'", cause);
        break;
    }
  }
  // The service's error is handed on; StateFromType replaces it only when reading the type fails
  // with a non-zero code.
  error = status.error;
  return StateFromType(state, text, error);
}

// "NT5DS" or "NTP" gives state 1 and "NoSync" gives state 0, compared with SameKeyName. A failed
// read or any other type leaves state untouched and returns false. An unknown type is journalled
// once, until a known state is determined again.
bool HostConfigurationCheck::StateFromType(uint8_t& state, std::string& text, uint32_t& error) {
  char type[TimeConfigSource::kTypeSize] = {};
  uint32_t typeError = 0;
  if (!source_.ReadTimeServiceType(type, typeError)) {
    if (typeError != 0) error = typeError;
    return false;
  }
  // Terminated at the last byte in case the source filled the whole buffer.
  type[sizeof type - 1] = '\0';
  text = type;
  if (SameKeyName(type, "NT5DS") || SameKeyName(type, "NTP")) {
    unknownTypeReported_ = false;
    state = 1;
    return true;
  }
  if (SameKeyName(type, "NoSync")) {
    unknownTypeReported_ = false;
    state = 0;
    return true;
  }
  if (!unknownTypeReported_.exchange(true)) journal_.Trace(2, "Unknown NTP Type '%s'", type);
  return false;
}

void HostConfigurationCheck::CheckHostConfiguration() {
  TimeZoneReading zone;
  uint32_t error = 0;
  if (!ReadTimeZone(zone, error)) {
    if (!timeZoneFailureReported_.exchange(true)) {
      journal_.Trace(2,
                     "TimeZone configuration can't be retrieved from the PC registry (errno %d).",
                     static_cast<int>(error));
      observer_.PostShowTimeConfiguration();
    }
  } else {
    timeZoneFailureReported_ = false;
    const TimeConfiguration known = host_.Get();
    // Only bias and daylight count as a change; a new zone name alone triggers nothing.
    if (zone.bias != known.bias || zone.daylight != known.daylight) {
      journal_.Trace(3, "The Host Configuration is %s (%s) %s", FormatUtcOffset(zone.bias).c_str(),
                     zone.zoneName, DaylightText(zone.daylight));
      // The flag is raised and stored with the settings before host_ is updated and before the
      // observer is told.
      newConfiguration_ = 1;
      store_.WriteSettings(1);
      // The zone name is left to the configuration dialog, which shows it.
      host_.Update([&zone](TimeConfiguration& value) {
        value.bias = zone.bias;
        value.daylight = zone.daylight;
      });
      observer_.PostShowTimeConfiguration();
      observer_.PostTimeConfigurationChanged();
    }
  }

  uint8_t state = 0;
  std::string text;
  if (!ReadInternetTimeState(state, text, error)) {
    // Undetermined stops the clock setting at once. The state is stored
    // before the window hears of it, so that it redraws with the new value.
    const bool firstOfStreak = !internetTimeFailureReported_.exchange(true);
    if (firstOfStreak) {
      journal_.Trace(2,
                     "Internet Time Server configuration can't be retrieved from the Windows "
                     "registry (errno %d).",
                     static_cast<int>(error));
    }
    host_.internetTimeState = -1;
    if (firstOfStreak) observer_.PostShowTimeConfiguration();
  } else {
    internetTimeFailureReported_ = false;
    // Because -1 never equals 0 or 1, the first success after a failure, or after
    // SwitchTimeServiceCheck, is always journalled and posted.
    if (state != host_.internetTimeState.load()) {
      journal_.Trace(2, "%s", InternetTimeText(state));
      host_.internetTimeState = state;
      observer_.PostShowTimeConfiguration();
    }
  }
}

bool SwitchTimeServiceCheck(bool check, Settings& settings, SettingsStore& store,
                            const std::atomic<uint8_t>& newConfiguration, Journal& journal,
                            std::atomic<int>& internetTimeState) {
  settings.W32Time = check ? 1 : 0;
  const bool written = store.WriteSettings(newConfiguration.load());
  if (check) {
    journal.Trace(2, "%s",
                  written ? "W32Time service checking activated"
                          : "Activate w32Time service checking: failed to update the registry "
                            "(HKLM for ORLIX for m410)");
  } else {
    journal.Trace(2, "%s",
                  written ? "W32Time Service checking DISACTIVATED on user request"
                          : "Disactivating the w32Time service checking: failed to update the "
                            "registry (HKLM for ORLIX for m410)");
  }
  // Set even when writing failed, because the setting in memory has changed either way.
  internetTimeState = -1;
  return written;
}

}  // namespace orlix
