// The whole engine in one object: the records that the threads share and
// the parts that work on them, wired together. `main` (or a test, or the
// simulation) builds one over the platform's seams and hands it around.
#pragma once

#include <atomic>

#include "core/app/control_window_link.h"
#include "core/app/status_queue.h"
#include "core/app/supervisor.h"
#include "core/clock/ntp_feed.h"
#include "core/clock/pulse_handler.h"
#include "core/clock/pulse_state.h"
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
#include "seams/ntp_feed_sender.h"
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
};

class Engine : private ReceiveHandlers {
 public:
  explicit Engine(EnginePlatform platform);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EnginePlatform platform;
  // Built first: the parts below post into its links. It reads the engine
  // only once something posts.
  StatusQueue statusQueue{*this};
  StatusWindowLink& statusWindow;
  ControlWindowLink& controlWindow;

  Settings settings;
  Journal journal;
  SharedTimeConfiguration referenceConfiguration;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore settingsStore;
  HostConfiguration hostConfiguration;
  HostConfigurationCheck hostCheck;

  GnssData gnss;
  PulseState pulse;
  TsipStatus tsipStatus;
  TimeBroadcast broadcast;
  NoNtpFeedSender noNtpFeeds;
  NtpFeed ntpFeed;
  SerialLink link;
  Supervisor supervisor;
  NmeaScanner nmea;
  TsipDecoder tsip;
  PulseHandler pulses;

  // ResetGnssData with the hooks of this engine's parts.
  void ResetGnssData();

  // --- What the user does, whichever front end shows it. The port in use
  // is written by these alone (and by the supervisor that carries out a
  // change). ---

  int PortInUse() const { return supervisor.currentPortNumber.load(); }
  // The program starts: the supervisor looks for the receiver on the port
  // the settings name, from its first cycle.
  void StartOnConfiguredPort();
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
  // The user switched the check of the system's time service on or off
  // (see SwitchTimeServiceCheck); the window redraws its time-configuration
  // lines. False when the settings could not be written.
  bool SetTimeServiceCheck(bool check);
  // The status window's watchdog, once a second while it exists: a link
  // without events or good data for too long is reset.
  void WatchLink();

 private:
  // The receive thread's work, as the serial link hands it over.
  void OnPortOpening(const PortProfile& profile) override;
  void OnPortOpened(const PortProfile& profile) override;
  void OnPortClosing() override;
  void OnThreadStart(uint32_t startTick) override;
  ReceiveDriver& DriverFor(const PortProfile& profile) override;
  void OnCtsEdge(const CtsEdge& edge) override;
  bool TimeValid() override;
};

}  // namespace orlix
