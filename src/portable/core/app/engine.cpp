#include "core/app/engine.h"

#include <algorithm>
#include <string>

namespace orlix {

Engine::Engine(EnginePlatform platform)
    : platform_(platform),
      statusWindow_(platform_.statusWindow != nullptr ? *platform_.statusWindow
                                                      : statusQueue_.statusWindow()),
      controlWindow_(platform_.controlWindow != nullptr ? *platform_.controlWindow
                                                        : statusQueue_.controlWindow()),
      journal_(platform_.journalStorage, platform_.clock, settings_.TraceLevel,
               settings_.JournalMaxSize),
      settingsStore_(platform_.registry, journal_, settings_, referenceConfiguration_,
                     newConfiguration_),
      rateKeeper_(journal_, platform_.clock, platform_.registry),
      hostCheck_(platform_.timeConfig, journal_, settings_, settingsStore_, newConfiguration_,
                 hostConfiguration_, controlWindow_),
      broadcast_(journal_, settings_, platform_.datagrams),
      ntpFeed_(journal_, settings_,
               platform_.ntpFeeds != nullptr ? *platform_.ntpFeeds : noNtpFeeds_),
      metrics_(journal_, settings_,
               platform_.metricsFile != nullptr ? *platform_.metricsFile : noMetricsFile_),
      link_(platform_.serial, journal_, platform_.clock, settings_, statusWindow_, *this,
            platform_.threads),
      supervisor_(journal_, platform_.clock, gnss_, link_, pulse_.ppsCount, statusWindow_,
                  controlWindow_),
      nmea_(NmeaScannerLinks{journal_, platform_.clock, settings_, gnss_, statusWindow_, link_,
                             platform_.standardOutput,
                             [this] { return link_.status.linkResetRequest.load(); }}),
      tsip_(journal_, platform_.clock, gnss_, statusWindow_, link_, tsipStatus_),
      pulses_(journal_, platform_.clock, settings_, gnss_, supervisor_, statusWindow_, broadcast_,
              hostConfiguration_.internetTimeState, pulse_),
      powerLatency_(journal_, settings_, platform_.powerLatency) {
  ReserveGnssCapacity(gnss_);
  pulses_.SetFeed(&ntpFeed_);
  pulses_.keeping().SetRateKeeper(&rateKeeper_);
  // Once a second with the host check: the discipline loop holds its
  // frequency while no pulse brings an offset.
  supervisor_.SetHostCheck([this] {
    hostCheck_.CheckHostConfiguration();
    pulses_.keeping().Hold();
    // Every 10 s of the program's time, the metrics file when one is named.
    metrics_.Tick(platform_.clock.TickMs(), [this] { return Metrics(); });
  });
  supervisor_.SetPortChangeHook([this] { ResetGnssData(); });
  supervisor_.SetProbedProtocols(settings_.ReceiverProtocol);
}

void Engine::ResetGnssData() {
  orlix::ResetGnssData(
      gnss_, supervisor_, statusWindow_, platform_.clock,
      GnssResetHooks{[this] { tsipStatus_.Reset(); }, [this] { pulses_.ResetPulseCount(); }});
}

void Engine::Start() {
  broadcast_.Open();
  settingsStore_.ReadSettings();
  journal_.InitJournal();
  // Before any change of the clock: a rate an earlier run left steered.
  rateKeeper_.Start();
}

void Engine::Confirm(const TimeConfiguration& shown) {
  TakeConfiguration(shown, true);
}

void Engine::TakeConfiguration(const TimeConfiguration& shown, bool store) {
  hostConfiguration_.Set(shown);
  referenceConfiguration_.Set(shown);
  newConfiguration_ = 0;
  if (store) settingsStore_.WriteSettings(0);
  journal_.Trace(2, "ORLIX for m410 STARTED");
}

TimeConfiguration Engine::TakeReferenceConfiguration() {
  const TimeConfiguration reference = referenceConfiguration_.Get();
  hostConfiguration_.Set(reference);
  return reference;
}

void Engine::Stop() {
  link_.CloseSerie();
  // No pulse steers any more: every way out of the program passes here.
  rateKeeper_.GiveBack(true);
  powerLatency_.Release();
  journal_.CloseJournal();
}

int Engine::ConfiguredPort() {
  const int byPath = portByPath_ ? portByPath_() : 0;
  const int port = settings_.COMPort.load();
  return port != 0 ? port : byPath;
}

void Engine::StartOnConfiguredPort() {
  const int port = ConfiguredPort();
  journal_.Trace(3, "Thread() started Cur ComPort %d", port);
  if (port == 0) return;
  supervisor_.currentPortNumber = port;
  link_.status.linkResetRequest = true;
}

void Engine::TakePortFromSettings() {
  supervisor_.currentPortNumber = ConfiguredPort();
}

void Engine::ForgetUnlistedPort() {
  supervisor_.currentPortNumber = 0;
}

void Engine::PortListRefreshed() {
  if (PortInUse() == 0) statusWindow_.ResetGnssDisplay();
}

bool Engine::SetTimeServiceCheck(bool check) {
  const bool written = SwitchTimeServiceCheck(check, settings_, settingsStore_, newConfiguration_,
                                              journal_, hostConfiguration_.internetTimeState);
  controlWindow_.PostShowTimeConfiguration();
  return written;
}

Engine::OptionsOutcome Engine::ApplyOptions(const OptionValues& values) {
  const OptionValues before = SettingValues(settings_);
  OptionValues changed;
  for (const OptionValue& value : values) {
    const OptionValue* old = FindValue(before, value.id);
    if (FindOption(value.id) == nullptr || old == nullptr || *old == value) continue;
    changed.push_back(value);
  }
  if (changed.empty()) return {};
  const bool written = settingsStore_.WriteOptions(changed);
  OptionsOutcome outcome = PutInForce(before);
  outcome.written = written;
  return outcome;
}

Engine::OptionsOutcome Engine::PutInForce(const OptionValues& before) {
  OptionsOutcome outcome;
  const OptionValues after = SettingValues(settings_);
  const std::vector<SettingId> changed = ChangedSettings(before, after);
  if (changed.empty()) return outcome;
  journal_.Trace(2, "Settings changed: %s", ChangedSettingsText(before, after).c_str());
  bool restart = false;
  bool edgeMoved = false;
  // In the order the windows show the options. The port (COMPort,
  // PortDevice) is the caller's to move; W32Time is read at the next host
  // check.
  for (const OptionRow& row : OptionRows()) {
    const SettingId id = row.id;
    if (std::find(changed.begin(), changed.end(), id) == changed.end()) continue;
    switch (row.effect) {
      case OptionEffect::kAtOnce:
        // Each reader takes the value at its next use; a PPSOffset jump is
        // the pulse handling's to step (ClockKeeping).
        outcome.atOnce.push_back(id);
        break;
      case OptionEffect::kPulsesRestart:
        outcome.pulsesRestart.push_back(id);
        restart = true;
        edgeMoved = edgeMoved || id == SettingId::kPpsEdge;
        break;
      case OptionEffect::kNextPortOpening:
        // The supervisor reads ReceiverProtocol at each opening.
        outcome.nextPortOpening.push_back(id);
        break;
    }
  }
  if (restart) pulses_.RequestRestart(edgeMoved);
  return outcome;
}

void Engine::WatchLink() {
  link_.LinkWatchdog(gnss_.lastGoodDataTick.load());
}

void Engine::SupervisorCycle() {
  if (reloadRequest_.exchange(false)) ApplyReloadedSettings();
  // PowerLatency follows its setting, whatever changed it.
  powerLatency_.Apply();
  supervisor_.Cycle();
}

void Engine::ReloadSettings(std::function<void()> report) {
  {
    std::lock_guard<std::mutex> hold(reloadLock_);
    reloadReport_ = std::move(report);
  }
  reloadRequest_ = true;
}

void Engine::ApplyReloadedSettings() {
  std::function<void()> report;
  {
    std::lock_guard<std::mutex> hold(reloadLock_);
    report = reloadReport_;
  }
  const std::string deviceBefore = settings_.PortDevice.Get();
  const OptionValues before = SettingValues(settings_);
  const bool read = settingsStore_.RereadSettings();
  if (report) report();
  if (!read) return;  // the settings in use stay (the report says why)
  // As the options window's OK: one line naming the changes, the pulses
  // restarted where their settings changed.
  PutInForce(before);
  // The port the settings now name (by its number, or by its path), as a
  // start opens it; the supervisor's turn that follows closes the old one
  // and opens this one.
  const int port = ConfiguredPort();
  const int old = supervisor_.currentPortNumber.load();
  if (port == old && settings_.PortDevice.Get() == deviceBefore) return;
  journal_.Trace(3, "Changing COM port from %d to %d", old, port);
  supervisor_.RequestPortChange(port);
}

bool Engine::ChangePort(int newPort) {
  const int old = supervisor_.currentPortNumber.load();
  if (newPort == old) return true;
  journal_.Trace(3, "Changing COM port from %d to %d", old, newPort);
  // The supervisor closes the old port and opens the new one; closing it
  // here, on the user's thread, raced with the supervisor's own reopening.
  supervisor_.RequestPortChange(newPort);
  settings_.COMPort = newPort;
  return settingsStore_.WriteSettings(0);
}

bool Engine::ChangePort(int newPort, const std::string& portDevice) {
  const int old = supervisor_.currentPortNumber.load();
  if (newPort == old && portDevice == settings_.PortDevice.Get()) return true;
  journal_.Trace(3, "Changing COM port from %d to %d (%s)", old, newPort, portDevice.c_str());
  settings_.PortDevice.Set(portDevice);
  supervisor_.RequestPortChange(newPort);
  settings_.COMPort = newPort;
  return settingsStore_.WriteSettings(0);
}

void Engine::OnPortOpening(const PortProfile&) {
  ResetGnssData();
  ClearSatellites(gnss_);
  gnss_.m400Identified = false;
  gnss_.antennaOk = false;
  gnss_.leapSecondKnown = false;
  gnss_.identifyPending = true;
  gnss_.lastFirmwareQueryTick = 0;
}

void Engine::OnPortOpened(const PortProfile& profile) {
  // Not identified yet: this only stamps the time of the query.
  if (!profile.tsip) nmea_.Commands().QueryFirmware();
  pulses_.SetTsipChecks(profile.tsip);
}

void Engine::OnPortClosing() {
  std::lock_guard<std::mutex> hold(gnss_.textLock);
  gnss_.texts.ClearValues();
}

void Engine::OnThreadStart(uint32_t startTick) {
  supervisor_.SetStateDirectly(kStateNotFound);
  gnss_.receiverSilent = true;
  gnss_.timeValid = false;
  // What the last receiver said of its time does not hold for the next one.
  gnss_.timeMarkedInvalid = false;
  gnss_.utcOffsetUnknown = false;
  gnss_.lastGoodDataTick = startTick;
  tsipStatus_.Reset();
  tsip_.ResetFrame();
  pulses_.Start();
}

// The one place where a port profile picks the decoder of its bytes: a
// further protocol is its decoder under core/gnss_ and one line here.
ReceiveDriver& Engine::DriverFor(const PortProfile& profile) {
  if (profile.tsip) return tsip_;
  return nmea_;
}

void Engine::OnCtsEdge(const CtsEdge& edge) {
  pulses_.HandlePulse(edge.count, edge.level);
}

bool Engine::ExpectedEdge(EdgeExpectation& next) {
  return pulses_.NextOnTimeEdge(next.referenceCount, next.periodCount, next.level);
}

bool Engine::TimeValid() {
  return gnss_.timeValid.load();
}

StatusContext Engine::CurrentContext() const {
  StatusContext context;
  context.gnssState = supervisor_.gnssState.load();
  context.internetTimeState = hostConfiguration_.internetTimeState.load();
  context.fix3D = gnss_.fix3D.load();
  context.w32Time = settings_.W32Time.load();
  const TimeConfiguration host = hostConfiguration_.Get();
  context.bias = host.bias;
  context.daylight = host.daylight;
  return context;
}

MetricsSnapshot Engine::Metrics() {
  MetricsSnapshot s;
  s.state = supervisor_.gnssState.load();

  ClockKeeping& keeping = pulses_.keeping();
  const ClockKeeping::OffsetFigures figures = keeping.Figures();
  s.offsetCount = figures.count;
  s.lastOffsetNs = static_cast<double>(figures.lastNs);
  s.meanOffsetNs = figures.meanNs;
  s.rmsOffsetNs = figures.rmsNs;
  s.jitterNs = figures.jitterNs;
  s.driftPpm = figures.driftPpm;
  s.steeredRatePpm = keeping.discipline().Steering() ? keeping.discipline().RatePpm() : 0.0;
  s.settings = keeping.SettingsMade();
  for (int kind = 1; kind < SecondLabel::kRefusalKinds; ++kind) {
    const auto reason = static_cast<SecondLabel::Refusal>(kind);
    s.refusals.emplace_back(SecondLabel::RefusalName(reason), pulses_.label().RefusalCount(reason));
  }

  if (const int32_t used = gnss_.satellitesInUse.load(); used >= 0) s.satellitesInUse = used;
  const PortProfile* profile = supervisor_.currentPortProfile.load();
  const int port = supervisor_.currentPortNumber.load();
  // A receiver answers on that profile (while probing, the profiles change every second).
  if (profile != nullptr && port != 0 && s.state != kStateNotFound) {
    MetricsSnapshot::Receiver receiver;
    const std::string device = settings_.PortDevice.Get();
    receiver.port = !device.empty() ? device : "COM" + std::to_string(port);
    receiver.profile = profile->label;
    receiver.protocol = profile->protocolName;
    receiver.speed = profile->speed;
    s.receiver = receiver;
  }

  const int64_t edgeCount = pulses_.LastEdgeCount();
  const int64_t frequency = platform_.clock.PerformanceFrequency();
  if (edgeCount != 0 && frequency > 0) {
    const int64_t since = platform_.clock.PerformanceCounter() - edgeCount;
    s.lastPulseAgeS =
        static_cast<double>(std::max<int64_t>(since, 0)) / static_cast<double>(frequency);
  }

  for (const NtpFeed::Health& feed : ntpFeed_.Feeds()) {
    s.feeds.push_back(feed.chrony
                          ? MetricsSnapshot::Feed{"chrony", feed.path, feed.up}
                          : MetricsSnapshot::Feed{"shm", std::to_string(feed.unit), feed.up});
  }
  return s;
}

uint32_t Engine::NowTick() const {
  return platform_.clock.TickMs();
}

GnssTexts Engine::GnssSnapshot() const {
  return gnss_.Snapshot();
}

void Engine::ClearShownGnssData() {
  journal_.Trace(3, "--> Resetting GNSS parameters");
  {
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    GnssTexts& texts = gnss_.texts;
    texts.ClearValues();
    for (std::string& line : texts.satLines) line.clear();
  }
  gnss_.fix3D = false;
}

}  // namespace orlix
