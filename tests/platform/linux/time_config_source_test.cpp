#include "platform/linux/time_config_source_linux.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

TEST(LinuxNtpState, TheProcessListDecidesAndTheKernelNamesTheRow) {
  const struct {
    bool kernelRead, synchronised, processesRead, clientRunning;
    int state;
  } cases[] = {
      // A client runs and the kernel says it keeps the clock.
      {true, true, true, true, 1},
      // The kernel's flag outlives a stopped client: nobody keeps the clock.
      {true, true, true, false, 0},
      // A client that has not synchronised yet (at boot, offline) is left the
      // clock all the same: two programs steering one clock fight.
      {true, false, true, true, kNtpClientNotSynchronised},
      {true, false, true, false, 0},
      // The kernel unreadable: the client still decides.
      {false, false, true, true, 1},
      {false, false, true, false, 0},
      // No process list: nobody can tell, whatever the kernel says.
      {true, false, false, false, -1},
      {true, true, false, false, -1},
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
  void Remove(const std::string& pid) {
    std::remove(dir_.File(pid + "/comm").c_str());
    rmdir((dir_.path() + pid).c_str());
  }
  std::string root() const { return dir_.path().substr(0, dir_.path().size() - 1); }

 private:
  test::TempDir dir_;
};

TEST(LinuxNtpState, ClientsAreFoundByTheirCommandName) {
  const struct {
    const char* command;
    const char* name;  // "" when it keeps no clock
  } cases[] = {
      {"systemd-timesyn", "systemd-timesyncd"},
      {"chronyd", "chronyd"},
      {"ntpd", "ntpd"},
      {"phc2sys", "phc2sys"},  // PTP: steers the system clock from a card's clock
      {"ptp4l", ""},           // keeps only the card's clock
      {"ntpdate", ""},
      {"chronyc", ""},
      {"bash", ""},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.Add("1", "init");
    proc.Add("4242", c.command);
    mkdir((proc.root() + "/self").c_str(), 0755);
    mkdir((proc.root() + "/77").c_str(), 0755);  // a process that already ended
    const bool client = *c.name != '\0';
    bool running = !client;
    uint32_t error = 0;
    std::string name = "x";
    ASSERT_TRUE(FindNtpClient(proc.root(), running, error, &name)) << c.command;
    EXPECT_EQ(running, client) << c.command;
    EXPECT_EQ(name, c.name) << c.command;
  }
  bool running = true;
  uint32_t error = 0;
  EXPECT_FALSE(FindNtpClient("/nonexistent-proc", running, error));
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(running);
}

// The kernel's clock status as a test chooses it.
KernelClockReader KernelSays(const bool& synchronised, bool readable = true) {
  return [&synchronised, readable](bool& synced, uint32_t& error) {
    synced = readable && synchronised;
    if (!readable) error = EPERM;
    return readable;
  };
}

TEST(LinuxNtpState, ServiceTermsFollowTheJudgement) {
  // One case per client and kernel state; the process list is a fake /proc,
  // the kernel's answer the test's own, so the machine plays no part.
  const struct {
    const char* command;  // in the fake process list (nullptr: the list is unreadable)
    bool kernelReadable, synchronised;
    TimeServiceStatus::Failure failure;
    uint32_t state;
    const char* noted;  // the client named by the not-synchronised line, "" for none
  } cases[] = {
      {"bash", true, true, TimeServiceStatus::Failure::kNone, servicestate::kStopped, ""},
      {"bash", true, false, TimeServiceStatus::Failure::kNone, servicestate::kStopped, ""},
      {"chronyd", true, true, TimeServiceStatus::Failure::kNone, servicestate::kRunning, ""},
      {"chronyd", true, false, TimeServiceStatus::Failure::kNone, servicestate::kStartPending,
       "chronyd"},
      {"ntpd", true, true, TimeServiceStatus::Failure::kNone, servicestate::kRunning, ""},
      {"ntpd", true, false, TimeServiceStatus::Failure::kNone, servicestate::kStartPending, "ntpd"},
      {"systemd-timesyn", true, true, TimeServiceStatus::Failure::kNone, servicestate::kRunning,
       ""},
      {"systemd-timesyn", true, false, TimeServiceStatus::Failure::kNone,
       servicestate::kStartPending, "systemd-timesyncd"},
      {"phc2sys", true, true, TimeServiceStatus::Failure::kNone, servicestate::kRunning, ""},
      {"phc2sys", true, false, TimeServiceStatus::Failure::kNone, servicestate::kStartPending,
       "phc2sys"},
      // The kernel cannot be asked: the process list still decides.
      {"chronyd", false, false, TimeServiceStatus::Failure::kNone, servicestate::kRunning, ""},
      {"bash", false, false, TimeServiceStatus::Failure::kNone, servicestate::kStopped, ""},
      // No process list: the query fails, with its errno.
      {nullptr, true, true, TimeServiceStatus::Failure::kQueryStatus, 0, ""},
      {nullptr, true, false, TimeServiceStatus::Failure::kQueryStatus, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.command ? c.command : "(no list)") + " kernel " +
                              (c.kernelReadable ? (c.synchronised ? "sync" : "unsync") : "unread");
    FakeProc proc;
    proc.Add("1", "init");
    if (c.command) proc.Add("4242", c.command);
    bool synchronised = c.synchronised;
    LinuxTimeConfigSource source(c.command ? proc.root() : "/nonexistent-proc",
                                 KernelSays(synchronised, c.kernelReadable));
    std::vector<std::string> notes;
    source.onNote = [&notes](const std::string& line) { notes.push_back(line); };
    for (int second = 0; second < 3; ++second) {
      const TimeServiceStatus status = source.QueryTimeService();
      EXPECT_EQ(status.failure, c.failure) << label;
      EXPECT_EQ(status.state, c.state) << label;
      if (c.failure != TimeServiceStatus::Failure::kNone) {
        EXPECT_EQ(status.error, static_cast<uint32_t>(ENOENT)) << label;
      }
    }
    // Said once for the whole streak, naming the client.
    if (*c.noted == '\0') {
      EXPECT_TRUE(notes.empty()) << label << ": " << notes.front();
    } else {
      ASSERT_EQ(notes.size(), 1u) << label;
      EXPECT_EQ(notes[0].rfind(std::string(c.noted) + " runs but the kernel says the clock is "
                                                      "not synchronised",
                               0),
                0u)
          << notes[0];
    }
  }

  char type[TimeConfigSource::kTypeSize] = "x";
  uint32_t error = 7;
  LinuxTimeConfigSource host;
  EXPECT_FALSE(host.ReadTimeServiceType(type, error));
  EXPECT_EQ(error, 0u);
  EXPECT_STREQ(type, "");
}

TEST(LinuxNtpState, ThisMachineAnswersWhateverItsKernelSays) {
  // The real /proc and adjtimex: readable without privilege on any machine,
  // synchronised or not, so the query never fails (it once did wherever
  // the kernel clock was synchronised).
  LinuxTimeConfigSource host;
  const TimeServiceStatus real = host.QueryTimeService();
  EXPECT_EQ(real.failure, TimeServiceStatus::Failure::kNone) << "errno " << real.error;
  EXPECT_NE(real.state, 0u);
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
  // A fake process list with no client and a kernel that says it is
  // synchronised (its flag outlives a stopped client): nothing keeps the
  // clock, on any machine.
  FakeProc proc;
  proc.Add("1", "init");
  const bool synchronised = true;
  LinuxTimeConfigSource source(proc.root(), KernelSays(synchronised));
  test::RecordingHostConfigObserver observer;
  HostConfigurationCheck check(source, journal, settings, store, newConfiguration, host, observer);

  check.CheckHostConfiguration();
  EXPECT_EQ(lines, std::vector<std::string>{"2 No synchronization with an Internet time server."});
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

TEST(LinuxHostCheck, AClientThatHasNotSynchronisedIsLeftTheClock) {
  // chronyd at boot: it runs, the kernel says the clock is not synchronised.
  // The program stands aside and says why once, at level 2, as the program
  // wires it (RealReceiver journals the source's notes at level 2).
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
  TimeZoneReading zone;
  uint32_t error = 0;
  FakeProc proc;
  proc.Add("1", "init");
  proc.Add("612", "chronyd");
  bool synchronised = false;
  LinuxTimeConfigSource source(proc.root(), KernelSays(synchronised));
  source.onNote = [&journal](const std::string& line) { journal.Trace(2, "%s", line.c_str()); };
  ASSERT_TRUE(source.ReadTimeZone(zone, error));
  TimeConfiguration now;
  now.bias = zone.bias;
  now.daylight = zone.daylight;
  host.Set(now);
  test::RecordingHostConfigObserver observer;
  HostConfigurationCheck check(source, journal, settings, store, newConfiguration, host, observer);

  const std::string notSynchronised =
      "2 chronyd runs but the kernel says the clock is not synchronised (a client at boot, or "
      "offline): ORLIX leaves the clock to it; to have both, let chronyd or ntpd keep the clock "
      "on ORLIX's time (NTP feed: ChronySocket or NtpShmUnit, FeedAndSet 1 to set it too)";
  for (int second = 0; second < 5; ++second) check.CheckHostConfiguration();
  EXPECT_EQ(lines,
            (std::vector<std::string>{notSynchronised,
                                      "2 Automatic synchronization. ORLIX for m410 is disabled"}));
  EXPECT_EQ(host.internetTimeState.load(), 1);
  lines.clear();

  // It synchronises: still standing aside, nothing more to say.
  synchronised = true;
  for (int second = 0; second < 3; ++second) check.CheckHostConfiguration();
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(host.internetTimeState.load(), 1);

  // It loses its servers for long enough: said again, once.
  synchronised = false;
  for (int second = 0; second < 3; ++second) check.CheckHostConfiguration();
  EXPECT_EQ(lines, std::vector<std::string>{notSynchronised});

  // It stops: the clock is the program's again.
  lines.clear();
  proc.Remove("612");
  check.CheckHostConfiguration();
  EXPECT_EQ(lines, std::vector<std::string>{"2 No synchronization with an Internet time server."});
  EXPECT_EQ(host.internetTimeState.load(), 0);
}

}  // namespace
}  // namespace orlix
