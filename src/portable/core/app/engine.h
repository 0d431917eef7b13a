// The whole engine in one object: the records that the threads share and
// the parts that work on them, wired together. `main` (or a test, or the
// simulation) builds one over the platform's seams and hands it around.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/app/control_window_link.h"
#include "core/app/metrics_publisher.h"
#include "core/app/metrics_text.h"
#include "core/app/power_latency_keeper.h"
#include "core/app/status_queue.h"
#include "core/app/supervisor.h"
#include "core/clock/ntp_feed.h"
#include "core/clock/pulse_handler.h"
#include "core/clock/pulse_state.h"
#include "core/clock/rate_keeper.h"
#include "core/clock/time_broadcast.h"
#include "core/gnss/gnss_data.h"
#include "core/gnss/gnss_record.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/gnss/nmea/text_sink.h"
#include "core/gnss/tsip/tsip_decoder.h"
#include "core/gnss/tsip/tsip_status.h"
#include "core/hostconfig/host_configuration.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/model/time_configuration.h"
#include "core/serial/serial_link.h"
#include "core/settings/settings.h"
#include "seams/datagram_sender.h"
#include "seams/journal_storage.h"
#include "seams/metrics_file_writer.h"
#include "seams/ntp_feed_sender.h"
#include "seams/power_latency.h"
#include "seams/registry.h"
#include "seams/serial_device.h"
#include "seams/system_clock.h"
#include "seams/time_config_source.h"

namespace orlix {

// What the host gives the engine.
struct EnginePlatform {
  SystemClock& clock;
  JournalStorage& journalStorage;
  Registry& registry;
  SerialDevice& serial;
  TimeConfigSource& timeConfig;
  DatagramSender& datagrams;
  LinkThreads& threads;
  TextSink& standardOutput;
  // The windows the engine reports to; none: its own status queue, which
  // the programs' windows read.
  StatusWindowLink* statusWindow = nullptr;
  ControlWindowLink* controlWindow = nullptr;
  // Writes the samples of the NTP feeds (none: the feeds report that they
  // are not available).
  NtpFeedSender* ntpFeeds = nullptr;
  // Replaces the metrics file (none: a MetricsFile is reported as not
  // available).
  MetricsFileWriter* metricsFile = nullptr;
  // PowerLatency's request (none: the setting does nothing here).
  PowerLatencyRequest* powerLatency = nullptr;
};

class EngineTestAccess;

// The engine's parts are its own: the programs and the windows reach it
// through the actions and views below, the tests, tools and benches through
// EngineTestAccess (engine_test_access.h) or rigs of their own.
class Engine : private ReceiveHandlers, private StatusSource {
 public:
  explicit Engine(EnginePlatform platform);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- The program's life, the same for every program and the simulation. ---

  // The start: the broadcast socket (before the settings are read, so that
  // its line never depends on a trace level not known yet), the settings,
  // then the journal. Until the journal is open, what the settings read
  // journals reaches the debugger output only.
  void Start();
  // The user confirmed the PC's time configuration (the configuration
  // dialog or its terminal form, by way of the start-up flow): it is the
  // reference the host check compares the PC with, the settings are
  // written, and the journal says the program started.
  void Confirm(const TimeConfiguration& shown);
  // Before the supervisor's first host check: the reference (the confirmed
  // one, or with "-nogui" the one the settings hold) is the host's
  // configuration. Returns it.
  TimeConfiguration TakeReferenceConfiguration();
  // The program starts: the supervisor looks for the receiver on the port
  // the settings name, from its first cycle.
  void StartOnConfiguredPort();
  // A platform that opens a port by its path (Linux: PortDevice, --port)
  // gives the number that port goes by while the settings' COMPort is 0;
  // 0 when it opens none. Asked each time the engine takes its port from
  // the settings (after they are read); none by default.
  void SetPortByPath(std::function<int()> number) { portByPath_ = std::move(number); }
  // One turn of the supervisor, once a second (by the program's thread, or
  // by the simulation in virtual time); a re-reading of the settings asked
  // for comes first.
  void SupervisorCycle();
  // The settings changed where they are kept (SIGHUP: `systemctl reload
  // orlix`). The supervisor's next turn reads them again and applies them as
  // a start does: every setting takes its new value (or its default when
  // the file no longer gives it; settings that are there but cannot be read
  // change nothing), and a COMPort other than the port in use
  // closes that port and opens the new one within the same turn, as
  // ChangePort's request does. The changed values take effect as the
  // options window's do (ApplyOptions), with the same one level-2 line
  // "Settings changed: ..." (none when nothing changed). `report` runs on
  // the supervisor's thread right after the reading (the program journals
  // there which file it read and what in it it could not use), before that
  // line. Callable from any thread;
  // requests made before that turn are carried out once, with the last
  // `report`.
  void ReloadSettings(std::function<void()> report = {});
  // The end, once the supervisor and the windows have stopped: the
  // receiver's port closed, the PC clock's rate given back (the one found
  // before the first change), then the journal.
  void Stop();

  // --- What the user does, whichever front end shows it. The port in use
  // is written by these alone (and by the supervisor that carries out a
  // change). ---

  int PortInUse() const { return supervisor_.currentPortNumber.load(); }
  // The status window opens: the port in use is the one the settings name.
  void TakePortFromSettings();
  // The port list lacks the port in use: none is in use from now on, and
  // the setting keeps its value until the user picks a port.
  void ForgetUnlistedPort();
  // The user had the port list read again: with no port in use, the
  // window's receiver part is emptied.
  void PortListRefreshed();
  // The user chose the receiver's port (0: none): the setting is stored and
  // the supervisor, at its next turn, closes the link, empties the
  // receiver's data and, for a port, opens it. Nothing happens for the port
  // already in use. False when the settings could not be written (the
  // choice then holds until the program ends).
  bool ChangePort(int newPort);
  // The same for a port chosen by its device path (the Linux status view):
  // PortDevice is stored with the number, and a new path reopens the port
  // even under the same number.
  bool ChangePort(int newPort, const std::string& portDevice);
  // The user's OK in the options window: the values that differ from those
  // in force are written where the settings are kept and put in force, each
  // when its row says (OptionEffect), with the one journal line a re-reading
  // of the settings writes too. The outcome names the changed ones by when
  // they take effect; `written` is false when the settings could not be
  // written (the values then hold until the program ends).
  struct OptionsOutcome {
    bool written = true;
    std::vector<SettingId> atOnce;
    std::vector<SettingId> pulsesRestart;
    std::vector<SettingId> nextPortOpening;
    bool Changed() const {
      return !atOnce.empty() || !pulsesRestart.empty() || !nextPortOpening.empty();
    }
  };
  OptionsOutcome ApplyOptions(const OptionValues& values);
  // The user switched the check of the system's time service on or off
  // (see SwitchTimeServiceCheck); the window redraws its time-configuration
  // lines. False when the settings could not be written.
  bool SetTimeServiceCheck(bool check);
  // The status window's watchdog, once a second while it exists: a link
  // without events or good data for too long is reset.
  void WatchLink();

  // --- What the windows read. ---

  // Every part writes into the journal, the windows too.
  Journal& journal() { return journal_; }
  const Settings& settings() const { return settings_; }
  // What the programs' windows read, when the platform names no windows of
  // its own.
  StatusQueue& statusQueue() { return statusQueue_; }
  // How the configuration's confirmation reads the PC's configuration.
  HostConfigurationCheck& hostCheck() { return hostCheck_; }
  // The lamps of the notification-area icon.
  const std::atomic<int>& gnssState() const { return supervisor_.gnssState; }
  const std::atomic<int>& internetTimeState() const { return hostConfiguration_.internetTimeState; }
  // The profile of the link in use (null before a port has been opened).
  const PortProfile* PortProfileInUse() const { return supervisor_.currentPortProfile.load(); }
  // The figures the metrics file shows, as they stand now (any thread).
  MetricsSnapshot Metrics();

 private:
  friend class EngineTestAccess;

  // The settings' port, or the platform's port by its path when they name none.
  int ConfiguredPort();
  std::function<int()> portByPath_;

  // ResetGnssData with the hooks of this engine's parts.
  void ResetGnssData();
  // Confirm, the settings written or (the simulation's scenarios, whose
  // settings are the test's) not.
  void TakeConfiguration(const TimeConfiguration& shown, bool store);
  // ReloadSettings' work, on the supervisor's thread before its turn: the
  // settings it changes are those every thread reads (atomics, or locked)
  // and the port is opened and closed by the supervisor alone.
  void ApplyReloadedSettings();
  // What ApplyOptions and a re-reading share, once the new values are in
  // Settings: the level-2 line "Settings changed: ..." naming every value
  // that differs from `before` (nothing when none does), the pulses
  // restarted for PPSEdge, PPSaccuracy or PPSrebound, and the changed
  // option rows sorted by when they take effect (`written` is left true).
  OptionsOutcome PutInForce(const OptionValues& before);

  // The receive thread's work, as the serial link hands it over.
  void OnPortOpening(const PortProfile& profile) override;
  void OnPortOpened(const PortProfile& profile) override;
  void OnPortClosing() override;
  void OnThreadStart(uint32_t startTick) override;
  ReceiveDriver& DriverFor(const PortProfile& profile) override;
  void OnCtsEdge(const CtsEdge& edge) override;
  bool TimeValid() override;
  bool ExpectedEdge(EdgeExpectation& next) override;

  // What the status queue's updates carry.
  StatusContext CurrentContext() const override;
  uint32_t NowTick() const override;
  GnssTexts GnssSnapshot() const override;
  void ClearShownGnssData() override;

  EnginePlatform platform_;
  // Built first: the parts below post into its links. It reads the engine
  // only once something posts.
  StatusQueue statusQueue_{*this};
  StatusWindowLink& statusWindow_;
  ControlWindowLink& controlWindow_;

  Settings settings_;
  Journal journal_;
  SharedTimeConfiguration referenceConfiguration_;
  std::atomic<uint8_t> newConfiguration_{0};
  SettingsStore settingsStore_;
  RateKeeper rateKeeper_;
  HostConfiguration hostConfiguration_;
  HostConfigurationCheck hostCheck_;

  GnssData gnss_;
  PulseState pulse_;
  TsipStatus tsipStatus_;
  TimeBroadcast broadcast_;
  NoNtpFeedSender noNtpFeeds_;
  NtpFeed ntpFeed_;
  NoMetricsFileWriter noMetricsFile_;
  MetricsPublisher metrics_;
  SerialLink link_;
  Supervisor supervisor_;
  NmeaScanner nmea_;
  TsipDecoder tsip_;
  PulseHandler pulses_;
  PowerLatencyKeeper powerLatency_;

  std::atomic<bool> reloadRequest_{false};
  std::mutex reloadLock_;
  std::function<void()> reloadReport_;  // under reloadLock_
};

}  // namespace orlix
