// The way into the engine's parts for the tests, the tools, the benches,
// the fuzz targets and the simulation, which drive or watch one part at a
// time. The programs and the windows never include it: they have the
// engine's actions and views.
#pragma once

#include "core/app/engine.h"

namespace orlix {

class EngineTestAccess {
 public:
  static EnginePlatform& platform(Engine& e) { return e.platform_; }
  static const EnginePlatform& platform(const Engine& e) { return e.platform_; }
  static StatusQueue& statusQueue(Engine& e) { return e.statusQueue_; }
  static const StatusQueue& statusQueue(const Engine& e) { return e.statusQueue_; }
  static StatusWindowLink& statusWindow(Engine& e) { return e.statusWindow_; }
  static const StatusWindowLink& statusWindow(const Engine& e) { return e.statusWindow_; }
  static ControlWindowLink& controlWindow(Engine& e) { return e.controlWindow_; }
  static const ControlWindowLink& controlWindow(const Engine& e) { return e.controlWindow_; }
  static Settings& settings(Engine& e) { return e.settings_; }
  static const Settings& settings(const Engine& e) { return e.settings_; }
  static Journal& journal(Engine& e) { return e.journal_; }
  static const Journal& journal(const Engine& e) { return e.journal_; }
  static SharedTimeConfiguration& referenceConfiguration(Engine& e) {
    return e.referenceConfiguration_;
  }
  static const SharedTimeConfiguration& referenceConfiguration(const Engine& e) {
    return e.referenceConfiguration_;
  }
  static std::atomic<uint8_t>& newConfiguration(Engine& e) { return e.newConfiguration_; }
  static SettingsStore& settingsStore(Engine& e) { return e.settingsStore_; }
  static const SettingsStore& settingsStore(const Engine& e) { return e.settingsStore_; }
  static HostConfiguration& hostConfiguration(Engine& e) { return e.hostConfiguration_; }
  static const HostConfiguration& hostConfiguration(const Engine& e) {
    return e.hostConfiguration_;
  }
  static HostConfigurationCheck& hostCheck(Engine& e) { return e.hostCheck_; }
  static const HostConfigurationCheck& hostCheck(const Engine& e) { return e.hostCheck_; }
  static GnssData& gnss(Engine& e) { return e.gnss_; }
  static const GnssData& gnss(const Engine& e) { return e.gnss_; }
  static PulseState& pulse(Engine& e) { return e.pulse_; }
  static const PulseState& pulse(const Engine& e) { return e.pulse_; }
  static TsipStatus& tsipStatus(Engine& e) { return e.tsipStatus_; }
  static const TsipStatus& tsipStatus(const Engine& e) { return e.tsipStatus_; }
  static TimeBroadcast& broadcast(Engine& e) { return e.broadcast_; }
  static const TimeBroadcast& broadcast(const Engine& e) { return e.broadcast_; }
  static NtpFeed& ntpFeed(Engine& e) { return e.ntpFeed_; }
  static const NtpFeed& ntpFeed(const Engine& e) { return e.ntpFeed_; }
  static SerialLink& link(Engine& e) { return e.link_; }
  static const SerialLink& link(const Engine& e) { return e.link_; }
  static Supervisor& supervisor(Engine& e) { return e.supervisor_; }
  static const Supervisor& supervisor(const Engine& e) { return e.supervisor_; }
  static NmeaScanner& nmea(Engine& e) { return e.nmea_; }
  static const NmeaScanner& nmea(const Engine& e) { return e.nmea_; }
  static TsipDecoder& tsip(Engine& e) { return e.tsip_; }
  static const TsipDecoder& tsip(const Engine& e) { return e.tsip_; }
  static PulseHandler& pulses(Engine& e) { return e.pulses_; }
  static const PulseHandler& pulses(const Engine& e) { return e.pulses_; }
  // ResetGnssData with the hooks of the engine's parts.
  static void ResetGnssData(Engine& e) { e.ResetGnssData(); }
  // The simulation's start: the PC's configuration taken as if the user had
  // confirmed it, the settings left as the test wrote them.
  static void ConfirmWithoutStoring(Engine& e, const TimeConfiguration& shown) {
    e.TakeConfiguration(shown, false);
  }
  // What the serial link hands the engine on the receive thread.
  static ReceiveHandlers& receiveHandlers(Engine& e) { return e; }
};

}  // namespace orlix
