#include "core/app/engine.h"

namespace orlix {

Engine::Engine(EnginePlatform platform_)
    : platform(platform_),
      statusWindow(platform.statusWindow != nullptr ? *platform.statusWindow
                                                    : statusQueue.statusWindow()),
      controlWindow(platform.controlWindow != nullptr ? *platform.controlWindow
                                                      : statusQueue.controlWindow()),
      journal(platform.journalStorage, platform.clock, settings.TraceLevel,
              settings.JournalMaxSize),
      settingsStore(platform.registry, journal, settings, referenceConfiguration, newConfiguration),
      hostCheck(platform.timeConfig, journal, settings, settingsStore, newConfiguration,
                hostConfiguration, controlWindow),
      broadcast(journal, settings, platform.datagrams),
      ntpFeed(journal, settings, platform.ntpFeeds != nullptr ? *platform.ntpFeeds : noNtpFeeds),
      link(platform.serial, journal, platform.clock, settings, statusWindow, *this,
           platform.threads),
      supervisor(journal, platform.clock, gnss, link, pulse.ppsCount, statusWindow, controlWindow),
      nmea(NmeaScannerLinks{journal, platform.clock, settings, gnss, statusWindow, link,
                            platform.standardOutput,
                            [this] { return link.status.linkResetRequest.load(); }}),
      tsip(journal, platform.clock, gnss, statusWindow, link, tsipStatus),
      pulses(journal, platform.clock, settings, gnss, supervisor, statusWindow, broadcast,
             hostConfiguration.internetTimeState, pulse) {
  ReserveGnssCapacity(gnss);
  pulses.SetFeed(&ntpFeed);
  // Once a second with the host check: the discipline loop holds its
  // frequency while no pulse brings an offset.
  supervisor.SetHostCheck([this] {
    hostCheck.CheckHostConfiguration();
    pulses.keeping().Hold();
  });
  supervisor.SetPortChangeHook([this] { ResetGnssData(); });
  supervisor.SetProbedProtocols(settings.ReceiverProtocol);
}

void Engine::ResetGnssData() {
  orlix::ResetGnssData(
      gnss, supervisor, statusWindow, platform.clock,
      GnssResetHooks{[this] { tsipStatus.Reset(); }, [this] { pulses.ResetPulseCount(); }});
}

void Engine::StartOnConfiguredPort() {
  const int port = settings.COMPort.load();
  journal.Trace(3, "Thread() started Cur ComPort %d", port);
  if (port == 0) return;
  supervisor.currentPortNumber = port;
  link.status.linkResetRequest = true;
}

void Engine::TakePortFromSettings() {
  supervisor.currentPortNumber = settings.COMPort.load();
}

void Engine::ForgetUnlistedPort() {
  supervisor.currentPortNumber = 0;
}

void Engine::PortListRefreshed() {
  if (PortInUse() == 0) statusWindow.ResetGnssDisplay();
}

bool Engine::SetTimeServiceCheck(bool check) {
  const bool written = SwitchTimeServiceCheck(check, settings, settingsStore, newConfiguration,
                                              journal, hostConfiguration.internetTimeState);
  controlWindow.PostShowTimeConfiguration();
  return written;
}

void Engine::WatchLink() {
  link.LinkWatchdog(gnss.lastGoodDataTick.load());
}

bool Engine::ChangePort(int newPort) {
  const int old = supervisor.currentPortNumber.load();
  if (newPort == old) return true;
  journal.Trace(3, "Changing COM port from %d to %d", old, newPort);
  // The supervisor closes the old port and opens the new one; closing it
  // here, on the user's thread, raced with the supervisor's own reopening.
  supervisor.RequestPortChange(newPort);
  settings.COMPort = newPort;
  return settingsStore.WriteSettings(0);
}

void Engine::OnPortOpening(const PortProfile&) {
  ResetGnssData();
  ClearSatellites(gnss);
  gnss.m400Identified = false;
  gnss.antennaOk = false;
  gnss.leapSecondKnown = false;
  gnss.identifyPending = true;
  gnss.lastFirmwareQueryTick = 0;
}

void Engine::OnPortOpened(const PortProfile& profile) {
  // Not identified yet: this only stamps the time of the query.
  if (!profile.tsip) nmea.Commands().QueryFirmware();
  pulses.SetTsipChecks(profile.tsip);
}

void Engine::OnPortClosing() {
  std::lock_guard<std::mutex> hold(gnss.textLock);
  gnss.texts.ClearValues();
}

void Engine::OnThreadStart(uint32_t startTick) {
  supervisor.SetStateDirectly(kStateNotFound);
  gnss.receiverSilent = true;
  gnss.timeValid = false;
  // What the last receiver said of its time does not hold for the next one.
  gnss.timeMarkedInvalid = false;
  gnss.utcOffsetUnknown = false;
  gnss.lastGoodDataTick = startTick;
  tsipStatus.Reset();
  tsip.ResetFrame();
  pulses.Start();
}

// The one place where a port profile picks the decoder of its bytes: a
// further protocol is its decoder under core/gnss and one line here.
ReceiveDriver& Engine::DriverFor(const PortProfile& profile) {
  if (profile.tsip) return tsip;
  return nmea;
}

void Engine::OnCtsEdge(const CtsEdge& edge) {
  pulses.HandlePulse(edge.count, edge.level);
}

bool Engine::TimeValid() {
  return gnss.timeValid.load();
}

}  // namespace orlix
