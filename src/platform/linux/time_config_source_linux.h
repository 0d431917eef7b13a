// The PC's time configuration on Linux: the local zone of the C library (TZ,
// else /etc/localtime) and whether an NTP client keeps the kernel clock.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "seams/time_config_source.h"

namespace orlix {

// What could be learnt about NTP on this machine.
struct NtpFacts {
  bool kernelRead = false;          // the kernel's clock status could be read
  bool kernelSynchronised = false;  // ... and it says an NTP client keeps the clock
  bool processesRead = false;       // the process list could be read
  bool clientRunning = false;       // ... and it holds a known NTP client
  uint32_t error = 0;               // errno of the last read that failed
};

// The Internet-time state from the facts:
//  1  a known NTP client runs and the kernel says it keeps the clock
//     synchronised (status without STA_UNSYNC): both are needed, since the
//     kernel's flag stays set for hours after a client stopped;
//  0  either fact, read, says no;
// -1  what was read says yes but the other fact is missing: nobody can tell.
int JudgeNtpState(const NtpFacts& facts);

// Looks through `procRoot` (normally /proc) for a running systemd-timesyncd,
// chronyd or ntpd. False, with errno in `error`, when the list can't be read.
bool FindNtpClient(const std::string& procRoot, bool& running, uint32_t& error);

// The zone name in a path to a compiled zone: what follows "zoneinfo/",
// without the "posix/" or "right/" variants ("" when there is no such part).
std::string ZoneNameFromPath(std::string_view path);

// True for a TZ value in the POSIX rule syntax ("EST5EDT", "<+0545>-5:45",
// "CET-1CEST,M3.5.0,M10.5.0/3"), which names no zone file.
bool LooksLikePosixRule(std::string_view tz);

// The zone comes from TZ and the files the C library reads; TZ is read from
// the environment at each call, which is safe as long as nothing changes the
// environment while other threads run (the program never does).
class LinuxTimeConfigSource : public TimeConfigSource {
 public:
  // procRoot: where the process list is read, for the NTP client check.
  explicit LinuxTimeConfigSource(std::string procRoot = "/proc");

  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) override;
  // The zone as it stands at `when`: the active bias is the one in
  // force then, and daylight saving is looked for in the year after it.
  bool ReadTimeZoneAt(std::time_t when, TimeZoneReading& zone, uint32_t& error);

  // The NTP state in the service manager's terms: RUNNING when an NTP client
  // keeps the clock, STOPPED when none does, a failed status query when that
  // can't be told.
  TimeServiceStatus QueryTimeService() override;
  NtpFacts ReadNtpFacts();

  // Linux keeps no synchronisation type: always false with error 0.
  bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) override;

 private:
  std::string procRoot_;
};

}  // namespace orlix
