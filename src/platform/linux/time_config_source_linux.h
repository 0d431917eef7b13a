// The PC's time configuration on Linux: the local zone of the C library (TZ,
// else /etc/localtime) and whether an NTP client keeps the kernel clock.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "seams/time_config_source.h"

namespace orlix {

// What could be learnt about NTP on this machine.
struct NtpFacts {
  bool kernelRead = false;          // the kernel's clock status could be read
  bool kernelSynchronised = false;  // ... and it says the clock is synchronised
  bool processesRead = false;       // the process list could be read
  bool clientRunning = false;       // ... and it holds a known NTP client
  std::string client;               // that client's name ("chronyd", ...)
  uint32_t error = 0;               // errno of the last read that failed
};

// What JudgeNtpState returns for a client that runs while the kernel says
// the clock is not synchronised (a chronyd at boot, or one that lost its
// servers): the program stands aside all the same, and says why.
inline constexpr int kNtpClientNotSynchronised = 2;

// The Internet-time state from the facts. The process list decides: the
// kernel's flag stays set for hours after a client stopped, so it never
// says alone that something keeps the clock, and a client that has not
// synchronised yet would fight a second program steering the clock.
//  1  a known client runs (and the kernel says it keeps the clock
//     synchronised, or the kernel could not be asked);
//  kNtpClientNotSynchronised  a known client runs, the kernel says the clock
//     is not synchronised;
//  0  the process list holds no known client;
// -1  the process list could not be read: nobody can tell.
int JudgeNtpState(const NtpFacts& facts);

// The kernel's word on the clock (adjtimex, read only): `synchronised` when
// its status lacks STA_UNSYNC. False, with errno in `error`, when it can't
// be asked.
using KernelClockReader = std::function<bool(bool& synchronised, uint32_t& error)>;
bool ReadKernelClock(bool& synchronised, uint32_t& error);

// Looks through `procRoot` (normally /proc) for a running systemd-timesyncd,
// chronyd, ntpd or phc2sys; `clientName`, when given, receives the one found.
// False, with errno in `error`, when the list can't be read.
bool FindNtpClient(const std::string& procRoot, bool& running, uint32_t& error,
                   std::string* clientName = nullptr);

// The level-2 line for a client that runs while the kernel says the clock is
// not synchronised.
std::string ClientNotSynchronisedLine(const std::string& client);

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
  // procRoot: where the process list is read, for the NTP client check;
  // kernel: how the kernel's clock status is read. Tests give their own.
  explicit LinuxTimeConfigSource(std::string procRoot = "/proc",
                                 KernelClockReader kernel = ReadKernelClock);

  // Where the line about a client that has not synchronised the clock goes
  // (the journal, at level 2): once each time that state begins.
  std::function<void(const std::string& line)> onNote;

  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) override;
  // The zone as it stands at `when`: the active bias is the one in
  // force then, and daylight saving is looked for in the year after it.
  bool ReadTimeZoneAt(std::time_t when, TimeZoneReading& zone, uint32_t& error);

  // The NTP state in the service manager's terms: RUNNING when an NTP client
  // keeps the clock, START_PENDING when one runs but has not synchronised the
  // clock (the engine stands aside for both), STOPPED when none runs, a
  // failed status query when that can't be told.
  TimeServiceStatus QueryTimeService() override;
  NtpFacts ReadNtpFacts();

  // Linux keeps no synchronisation type: always false with error 0.
  bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) override;

 private:
  std::string procRoot_;
  KernelClockReader kernel_;
  // The last judgement was a client that has not synchronised: its line
  // has been given.
  bool notSynchronisedNoted_ = false;
};

}  // namespace orlix
