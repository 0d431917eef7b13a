#include "platform/linux/time_config_source_linux.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/hostconfig/host_configuration.h"
#include "core/settings/document_registry.h"
#include "platform/sim/virtual_clock.h"
#include "support/host_support.h"
#include "support/memory_journal_storage.h"
#include "support/private_namespaces.h"
#include "support/recording_host_config_observer.h"

namespace orlix {
namespace {

// Sets TZ for one test and puts the old value back afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(value);
  }
  ~ScopedTz() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  static void Set(const char* value) {
    if (value) {
      setenv("TZ", value, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> old_;
};

std::time_t Utc(int year, int month, int day) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = 12;
  return timegm(&when);
}

bool ZoneFileExists(const std::string& name) {
  const char* dir = std::getenv("TZDIR");
  const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(LinuxTimeZone, NamedZonesGiveBiasDaylightAndName) {
  const struct {
    const char* tz;
    const char* zoneFile;
    std::time_t when;
    int32_t bias;
    int32_t daylight;
    const char* name;
  } cases[] = {
      {"Europe/Paris", "Europe/Paris", Utc(2026, 1, 15), -60, 1, "Europe/Paris"},
      {"Europe/Paris", "Europe/Paris", Utc(2026, 7, 15), -120, 1, "Europe/Paris"},
      {":Europe/Paris", "Europe/Paris", Utc(2026, 1, 15), -60, 1, "Europe/Paris"},
      {"UTC", "UTC", Utc(2026, 7, 15), 0, 0, "UTC"},
      {"Asia/Kolkata", "Asia/Kolkata", Utc(2026, 1, 15), -330, 0, "Asia/Kolkata"},
      {"Asia/Kathmandu", "Asia/Kathmandu", Utc(2026, 7, 15), -345, 0, "Asia/Kathmandu"},
      {"America/New_York", "America/New_York", Utc(2026, 1, 15), 300, 1, "America/New_York"},
      {"Australia/Sydney", "Australia/Sydney", Utc(2026, 7, 15), -600, 1, "Australia/Sydney"},
      {"Pacific/Auckland", "Pacific/Auckland", Utc(2026, 1, 15), -780, 1, "Pacific/Auckland"},
      {"/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata", Utc(2026, 1, 15), -330, 0,
       "Asia/Kolkata"},
      {"posix/Europe/Paris", "posix/Europe/Paris", Utc(2026, 1, 15), -60, 1, "Europe/Paris"},
  };
  LinuxTimeConfigSource source;
  for (const auto& c : cases) {
    if (!ZoneFileExists(c.zoneFile)) {
      std::printf("zone file %s missing, case skipped\n", c.zoneFile);
      continue;
    }
    ScopedTz tz(c.tz);
    TimeZoneReading zone;
    uint32_t error = 99;
    ASSERT_TRUE(source.ReadTimeZoneAt(c.when, zone, error)) << c.tz;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(zone.bias, c.bias) << c.tz;
    EXPECT_EQ(zone.daylight, c.daylight) << c.tz;
    EXPECT_STREQ(zone.zoneName, c.name) << c.tz;
  }
}

TEST(LinuxTimeZone, PosixRulesAreNamedByTheirAbbreviation) {
  // These need no zone files.
  const struct {
    const char* tz;
    std::time_t when;
    int32_t bias;
    int32_t daylight;
    const char* name;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 1, 15), 300, 1, "EST"},
      {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 7, 15), 240, 1, "EDT"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 1, 15), -60, 1, "CET"},
      {"IST-5:30", Utc(2026, 7, 15), -330, 0, "IST"},
      {"<+0545>-5:45", Utc(2026, 7, 15), -345, 0, "+0545"},
      {"<-03>3", Utc(2026, 7, 15), 180, 0, "-03"},
      {"", Utc(2026, 7, 15), 0, 0, "UTC"},
  };
  LinuxTimeConfigSource source;
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    TimeZoneReading zone;
    uint32_t error = 0;
    ASSERT_TRUE(source.ReadTimeZoneAt(c.when, zone, error)) << c.tz;
    EXPECT_EQ(zone.bias, c.bias) << c.tz;
    EXPECT_EQ(zone.daylight, c.daylight) << c.tz;
    EXPECT_STREQ(zone.zoneName, c.name) << c.tz;
  }
}

TEST(LinuxTimeZone, MissingZoneFileIsAFailure) {
  LinuxTimeConfigSource source;
  for (const char* name :
       {"Europe/Pariss", "/nonexistent/zoneinfo/Europe/Paris", ":Nowhere/Atlantis"}) {
    ScopedTz tz(name);
    TimeZoneReading zone;
    uint32_t error = 0;
    EXPECT_FALSE(source.ReadTimeZoneAt(Utc(2026, 1, 15), zone, error)) << name;
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT)) << name;
  }
}

// What a child process read as its zone while it saw, in place of /etc, a
// directory whose `localtime` is `makeLocaltime`'s work (a private mount
// namespace, so the machine's own /etc is never touched).
struct ZoneSeen {
  bool read = false;
  uint32_t error = 0;
  int32_t bias = 0;
  int32_t daylight = 0;
  char name[TimeZoneReading::kZoneNameSize] = {};
};

// Empty when this machine does not let a process have its own mounts; not
// read (error ~0) when the child failed otherwise.
std::optional<ZoneSeen> ReadZoneUnderPrivateEtc(
    const std::function<void(const std::string&)>& makeLocaltime, std::time_t when) {
  test::TempDir etc;
  makeLocaltime(etc.File("localtime"));
  ZoneSeen failed;
  failed.error = ~0u;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return failed;
  const int exitCode = test::RunInPrivateNamespaces(CLONE_NEWNS, [&]() -> int {
    close(pipeEnds[0]);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(etc.path().c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
      return 3;
    }
    ZoneSeen seen;
    LinuxTimeConfigSource source;
    TimeZoneReading zone;
    seen.read = source.ReadTimeZoneAt(when, zone, seen.error);
    seen.bias = zone.bias;
    seen.daylight = zone.daylight;
    std::memcpy(seen.name, zone.zoneName, sizeof seen.name);
    return write(pipeEnds[1], &seen, sizeof seen) == sizeof seen ? 0 : 1;
  });
  close(pipeEnds[1]);
  ZoneSeen seen;
  const ssize_t got = exitCode == 0 ? read(pipeEnds[0], &seen, sizeof seen) : -1;
  close(pipeEnds[0]);
  if (exitCode == -1) return std::nullopt;
  if (got != static_cast<ssize_t>(sizeof seen)) return failed;
  return seen;
}

TEST(LinuxTimeZone, WithoutTzTheSystemZoneIsRead) {
  const char* dir = std::getenv("TZDIR");
  const std::string zoneinfo = dir && *dir ? dir : "/usr/share/zoneinfo";
  const struct {
    const char* zoneFile;
    bool linked;  // /etc/localtime a link to the zone file, else a copy of it
    std::time_t when;
    int32_t bias;
    int32_t daylight;
    const char* name;
  } cases[] = {
      {"Asia/Kathmandu", true, Utc(2026, 7, 15), -345, 0, "Asia/Kathmandu"},
      {"Europe/Paris", true, Utc(2026, 1, 15), -60, 1, "Europe/Paris"},
      {"America/New_York", true, Utc(2026, 7, 15), 240, 1, "America/New_York"},
      {"posix/Australia/Sydney", true, Utc(2026, 7, 15), -600, 1, "Australia/Sydney"},
      // A copied file names no zone: its abbreviation does.
      {"Asia/Kolkata", false, Utc(2026, 1, 15), -330, 0, "IST"},
  };
  ScopedTz tz(nullptr);
  for (const auto& c : cases) {
    if (!ZoneFileExists(c.zoneFile)) {
      std::printf("zone file %s missing, case skipped\n", c.zoneFile);
      continue;
    }
    const std::string target = zoneinfo + "/" + c.zoneFile;
    const std::optional<ZoneSeen> seen = ReadZoneUnderPrivateEtc(
        [&](const std::string& localtime) {
          if (c.linked) {
            ASSERT_EQ(symlink(target.c_str(), localtime.c_str()), 0);
          } else {
            test::WriteFile(localtime, test::ReadFile(target));
          }
        },
        c.when);
    if (!seen) GTEST_SKIP() << "no private mount namespace on this machine";
    ASSERT_TRUE(seen->read) << c.zoneFile << " error " << seen->error;
    EXPECT_EQ(seen->bias, c.bias) << c.zoneFile;
    EXPECT_EQ(seen->daylight, c.daylight) << c.zoneFile;
    EXPECT_STREQ(seen->name, c.name) << c.zoneFile;
  }
}

TEST(LinuxTimeZone, ZoneNamesFromPaths) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
      {"../usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
      {"/usr/share/zoneinfo/posix/Asia/Kolkata", "Asia/Kolkata"},
      {"/usr/share/zoneinfo/right/UTC", "UTC"},
      {"/usr/lib/zoneinfo/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"/etc/my-zone", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZoneNameFromPath(c.path), c.name) << c.path;
}

TEST(LinuxTimeZone, PosixRuleSyntax) {
  for (const char* rule : {"EST5EDT", "EST5", "CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30",
                           "<+0545>-5:45", "<-03>3", "UTC+0"}) {
    EXPECT_TRUE(LooksLikePosixRule(rule)) << rule;
  }
  for (const char* name : {"Europe/Paris", "UTC", "JST", "ES5", "<>5", "<+05", "", "5"}) {
    EXPECT_FALSE(LooksLikePosixRule(name)) << name;
  }
}

// ---------------------------------------------------------------- NTP

TEST(LinuxNtpState, ARunningClientAndTheKernelStatusBothDecide) {
  const struct {
    bool kernelRead, synchronised, processesRead, clientRunning;
    int state;
  } cases[] = {
      // Both say so: NTP keeps the clock.
      {true, true, true, true, 1},
      // The kernel's flag outlives a stopped client: nobody keeps the clock.
      {true, true, true, false, 0},
      // A client that has not synchronised yet does not keep the clock.
      {true, false, true, true, 0},
      {true, false, true, false, 0},
      // One fact missing: a "no" decides, a "yes" alone cannot.
      {true, false, false, false, 0},
      {false, false, true, false, 0},
      {true, true, false, false, -1},
      {false, false, true, true, -1},
      {false, false, false, false, -1},
  };
  for (const auto& c : cases) {
    NtpFacts facts;
    facts.kernelRead = c.kernelRead;
    facts.kernelSynchronised = c.synchronised;
    facts.processesRead = c.processesRead;
    facts.clientRunning = c.clientRunning;
    EXPECT_EQ(JudgeNtpState(facts), c.state)
        << c.kernelRead << c.synchronised << c.processesRead << c.clientRunning;
  }
}

class FakeProc {
 public:
  void Add(const std::string& pid, const std::string& command) {
    mkdir((dir_.path() + pid).c_str(), 0755);
    test::WriteFile(dir_.File(pid + "/comm"), command + "\n");
  }
  std::string root() const { return dir_.path().substr(0, dir_.path().size() - 1); }

 private:
  test::TempDir dir_;
};

TEST(LinuxNtpState, ClientsAreFoundByTheirCommandName) {
  const struct {
    const char* command;
    bool client;
  } cases[] = {
      {"systemd-timesyn", true}, {"chronyd", true},  {"ntpd", true},
      {"ntpdate", false},        {"chronyc", false}, {"bash", false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.Add("1", "init");
    proc.Add("4242", c.command);
    mkdir((proc.root() + "/self").c_str(), 0755);
    mkdir((proc.root() + "/77").c_str(), 0755);  // a process that already ended
    bool running = !c.client;
    uint32_t error = 0;
    ASSERT_TRUE(FindNtpClient(proc.root(), running, error)) << c.command;
    EXPECT_EQ(running, c.client) << c.command;
  }
  bool running = true;
  uint32_t error = 0;
  EXPECT_FALSE(FindNtpClient("/nonexistent-proc", running, error));
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(running);
}

// Whether /proc lists a systemd-timesyncd, chronyd or ntpd, from the
// "pid (name) ..." lines of /proc/<pid>/stat.
bool ClientInProcStat() {
  DIR* dir = opendir("/proc");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    for (const char* name : {"(systemd-timesyn)", "(chronyd)", "(ntpd)"}) {
      if (line.find(name) != std::string::npos) found = true;
    }
  }
  closedir(dir);
  return found;
}

TEST(LinuxNtpState, ServiceTermsFollowTheJudgement) {
  // A running client alone does not settle it: the kernel's status (of
  // this machine, whatever it is) decides with it.
  FakeProc proc;
  proc.Add("12", "chronyd");
  LinuxTimeConfigSource withClient(proc.root());
  const NtpFacts facts = withClient.ReadNtpFacts();
  ASSERT_TRUE(facts.clientRunning);
  const TimeServiceStatus status = withClient.QueryTimeService();
  if (facts.kernelRead) {
    EXPECT_EQ(status.failure, TimeServiceStatus::Failure::kNone);
    EXPECT_EQ(status.state,
              facts.kernelSynchronised ? servicestate::kRunning : servicestate::kStopped);
  } else {
    EXPECT_EQ(status.failure, TimeServiceStatus::Failure::kQueryStatus);
  }

  // The real machine, against what the test finds out by other means: the
  // kernel's answer code (TIME_ERROR while its clock is unsynchronised) and
  // the command names in each process's stat line.
  LinuxTimeConfigSource host;
  const TimeServiceStatus real = host.QueryTimeService();
  timex kernel{};
  const int kernelState = adjtimex(&kernel);
  ASSERT_NE(kernelState, -1) << "the kernel clock status is readable without privilege";
  const bool expectRunning = kernelState != TIME_ERROR || ClientInProcStat();
  EXPECT_EQ(real.failure, TimeServiceStatus::Failure::kNone);
  EXPECT_EQ(real.state, expectRunning ? servicestate::kRunning : servicestate::kStopped)
      << "kernel " << kernelState;

  char type[TimeConfigSource::kTypeSize] = "x";
  uint32_t error = 7;
  EXPECT_FALSE(host.ReadTimeServiceType(type, error));
  EXPECT_EQ(error, 0u);
  EXPECT_STREQ(type, "");
}

// ---------------------------------------------------------------- the check on Linux

TEST(LinuxHostCheck, ZoneChangeWhileRunning) {
  if (!ZoneFileExists("Asia/Kolkata") || !ZoneFileExists("Asia/Kathmandu")) {
    GTEST_SKIP() << "zone files missing";
  }
  ScopedTz tz("Asia/Kolkata");
  Settings settings;
  settings.TraceLevel = 3;
  sim::VirtualClock clock;
  test::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  std::vector<std::string> lines;
  journal.SetTap([&](unsigned level, std::string_view message) {
    lines.push_back(std::to_string(level) + " " + std::string(message));
  });
  MemoryRegistry registry;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store(registry, journal, settings, reference, newConfiguration);
  HostConfiguration host;
  TimeConfiguration confirmed;
  confirmed.bias = -330;
  confirmed.daylight = 0;
  confirmed.SetZoneName("Asia/Kolkata");
  reference.Set(confirmed);
  host.Set(confirmed);
  // No NTP client and a kernel that cannot be asked would be -1; a fake
  // process list with no client makes the state 0 on any machine whose
  // kernel clock is not synchronised, and 1 where it is.
  FakeProc proc;
  proc.Add("1", "init");
  LinuxTimeConfigSource source(proc.root());
  test::RecordingHostConfigObserver observer;
  HostConfigurationCheck check(source, journal, settings, store, newConfiguration, host, observer);

  check.CheckHostConfiguration();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0] == "2 No synchronization with an Internet time server." ||
              lines[0] == "2 Automatic synchronization. ORLIX for m410 is disabled")
      << lines[0];
  EXPECT_EQ(newConfiguration, 0);
  lines.clear();
  observer.Take();

  ScopedTz moved("Asia/Kathmandu");
  check.CheckHostConfiguration();
  EXPECT_EQ(lines, std::vector<std::string>{"3 The Host Configuration is UTC + 05:45 "
                                            "(Asia/Kathmandu) Don't adjust clock for daylight "
                                            "saving changes"});
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{"0x1405", "0x1404"}));
  EXPECT_EQ(newConfiguration, 1);
  EXPECT_NE(registry.Text().find("\"NewConfiguration\"=dword:00000001"), std::string::npos)
      << registry.Text();
  EXPECT_EQ(host.Get().bias, -345);
}

}  // namespace
}  // namespace orlix
