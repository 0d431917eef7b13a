#include "platform/linux/time_config_source_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace orlix {

namespace {

constexpr const char* kLocaltimePath = "/etc/localtime";
constexpr const char* kDefaultZoneinfoDir = "/usr/share/zoneinfo";

// The clients that keep the system clock, by the name the kernel gives
// them (a command name is cut to 15 characters, hence "systemd-timesyn")
// and by their own. phc2sys steers the system clock from a PTP hardware
// clock; ptp4l alone keeps only the network card's clock.
constexpr struct {
  const char* command;
  const char* name;
} kNtpClients[] = {
    {"systemd-timesyn", "systemd-timesyncd"},
    {"chronyd", "chronyd"},
    {"ntpd", "ntpd"},
    {"phc2sys", "phc2sys"},
};

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ZoneinfoDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : kDefaultZoneinfoDir;
}

template <size_t N>
void CopyText(std::string_view text, char (&destination)[N]) {
  const size_t length = text.size() < N ? text.size() : N - 1;
  if (length != 0) std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

// The first line of a small file, without its line end.
bool ReadFirstLine(const std::string& path, std::string& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[64];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got < 0) return false;
  line.assign(buffer, static_cast<size_t>(got));
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return true;
}

}  // namespace

int JudgeNtpState(const NtpFacts& facts) {
  if (!facts.processesRead) return -1;
  if (!facts.clientRunning) return 0;
  return facts.kernelRead && !facts.kernelSynchronised ? kNtpClientNotSynchronised : 1;
}

bool ReadKernelClock(bool& synchronised, uint32_t& error) {
  timex status{};
  status.modes = 0;  // read only: needs no privilege and changes nothing
  synchronised = false;
  if (ntp_adjtime(&status) == -1) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  synchronised = (status.status & STA_UNSYNC) == 0;
  return true;
}

std::string ClientNotSynchronisedLine(const std::string& client) {
  return client +
         " runs but the kernel says the clock is not synchronised (a client at boot, or "
         "offline): ORLIX leaves the clock to it; to have both, let chronyd or ntpd keep the "
         "clock on ORLIX's time (NTP feed: ChronySocket or NtpShmUnit, FeedAndSet 1 to set it "
         "too)";
}

bool FindNtpClient(const std::string& procRoot, bool& running, uint32_t& error,
                   std::string* clientName) {
  running = false;
  if (clientName) clientName->clear();
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string command;
    // A process may end between the listing and the read; it runs nothing.
    if (!ReadFirstLine(procRoot + "/" + name + "/comm", command)) continue;
    for (const auto& client : kNtpClients) {
      if (command != client.command) continue;
      running = true;
      if (clientName) *clientName = client.name;
    }
    if (running) break;
  }
  closedir(dir);
  return true;
}

std::string ZoneNameFromPath(std::string_view path) {
  const std::string_view marker = "zoneinfo/";
  const size_t at = path.rfind(marker);
  if (at == std::string_view::npos) return {};
  std::string_view name = path.substr(at + marker.size());
  for (std::string_view variant : {"posix/", "right/"}) {
    if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
  }
  return std::string(name);
}

bool LooksLikePosixRule(std::string_view tz) {
  size_t at = 0;
  if (!tz.empty() && tz[0] == '<') {
    at = tz.find('>');
    if (at == std::string_view::npos || at < 2) return false;
    ++at;
  } else {
    while (at < tz.size() && std::isalpha(static_cast<unsigned char>(tz[at]))) ++at;
    if (at < 3) return false;
  }
  if (at < tz.size() && (tz[at] == '+' || tz[at] == '-')) ++at;
  return at < tz.size() && std::isdigit(static_cast<unsigned char>(tz[at]));
}

LinuxTimeConfigSource::LinuxTimeConfigSource(std::string procRoot, KernelClockReader kernel)
    : procRoot_(std::move(procRoot)), kernel_(std::move(kernel)) {}

bool LinuxTimeConfigSource::ReadTimeZone(TimeZoneReading& zone, uint32_t& error) {
  return ReadTimeZoneAt(std::time(nullptr), zone, error);
}

bool LinuxTimeConfigSource::ReadTimeZoneAt(std::time_t when, TimeZoneReading& zone,
                                           uint32_t& error) {
  // The zone's name, when it has one. The C library would quietly fall back
  // to UTC for a TZ that names a missing zone file ("Europe/Pariss"), and
  // the program would then compare the PC with a zone nobody chose; such a
  // zone counts as unreadable.
  std::string name;
  if (const char* tz = std::getenv("TZ")) {
    std::string_view value = tz;
    if (!value.empty() && value[0] == ':') value.remove_prefix(1);
    if (!value.empty()) {
      if (value[0] == '/') {
        if (!IsRegularFile(std::string(value))) {
          error = ENOENT;
          return false;
        }
        name = ZoneNameFromPath(value);
      } else if (IsRegularFile(ZoneinfoDirectory() + "/" + std::string(value))) {
        name = ZoneNameFromPath(std::string("zoneinfo/") + std::string(value));
      } else if (value.find('/') != std::string_view::npos && !LooksLikePosixRule(value)) {
        error = ENOENT;
        return false;
      }
      // Anything else the C library reads as a rule (a bare "UTC" without
      // the zone files is UTC); its abbreviation names it.
    }
  } else {
    char target[512];
    const ssize_t length = readlink(kLocaltimePath, target, sizeof target - 1);
    if (length > 0) name = ZoneNameFromPath(std::string_view(target, static_cast<size_t>(length)));
  }

  // Takes up a change of TZ or of /etc/localtime since the last read.
  tzset();
  std::tm local{};
  errno = 0;
  if (!localtime_r(&when, &local)) {
    error = errno != 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EOVERFLOW);
    return false;
  }
  zone.bias = static_cast<int32_t>(-(local.tm_gmtoff / 60));

  // Daylight saving is "on" when the zone has rules for it: seen now or on
  // some day of the coming year (a step of a week cannot miss a season).
  bool hasDaylightSaving = local.tm_isdst > 0;
  constexpr std::time_t kWeek = 7 * 24 * 3600;
  const int weeks = when < std::numeric_limits<std::time_t>::max() - 53 * kWeek ? 53 : 0;
  for (int week = 1; week <= weeks && !hasDaylightSaving; ++week) {
    const std::time_t probe = when + week * kWeek;
    std::tm later{};
    if (localtime_r(&probe, &later) && later.tm_isdst > 0) hasDaylightSaving = true;
  }
  zone.daylight = hasDaylightSaving ? 1 : 0;

  if (name.empty() && local.tm_zone) name = local.tm_zone;
  CopyText(name, zone.zoneName);
  error = 0;
  return true;
}

NtpFacts LinuxTimeConfigSource::ReadNtpFacts() {
  NtpFacts facts;
  facts.kernelRead = kernel_(facts.kernelSynchronised, facts.error);
  // Both facts, always: the kernel's flag alone cannot tell a running client
  // from one that stopped hours ago.
  facts.processesRead = FindNtpClient(procRoot_, facts.clientRunning, facts.error, &facts.client);
  return facts;
}

TimeServiceStatus LinuxTimeConfigSource::QueryTimeService() {
  const NtpFacts facts = ReadNtpFacts();
  const int judgement = JudgeNtpState(facts);
  const bool notSynchronised = judgement == kNtpClientNotSynchronised;
  if (notSynchronised && !notSynchronisedNoted_ && onNote) {
    onNote(ClientNotSynchronisedLine(facts.client));
  }
  notSynchronisedNoted_ = notSynchronised;
  switch (judgement) {
    case 1:
      return {TimeServiceStatus::Failure::kNone, servicestate::kRunning, 0};
    case kNtpClientNotSynchronised:
      return {TimeServiceStatus::Failure::kNone, servicestate::kStartPending, 0};
    case 0:
      return {TimeServiceStatus::Failure::kNone, servicestate::kStopped, 0};
    default:
      return {TimeServiceStatus::Failure::kQueryStatus, 0, facts.error};
  }
}

bool LinuxTimeConfigSource::ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) {
  type[0] = '\0';
  error = 0;
  return false;
}

}  // namespace orlix
