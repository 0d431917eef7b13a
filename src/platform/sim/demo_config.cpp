#include "platform/sim/demo_config.h"

#include "core/model/civil_time.h"

namespace orlix::sim {

SimulationConfig DemoConfig(int64_t nowUnix, int speed, const std::string& settingsText) {
  SimulationConfig config;
  config.receiver.firstSecondUtc = FromUnixSeconds(nowUnix);
  config.receiver.firstSecondUs = 1'000'000;
  config.receiver.speed = speed;
  config.pcClock = FromUnixSeconds(nowUnix - 4, 300);
  config.settings = settingsText;
  return config;
}

std::string DemoSettingsText() {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
         "\"COMPort\"=dword:00000003\n"
         "\"TraceLevel\"=dword:00000003\n"
         // The reference confirmed at an earlier start: the simulated PC's zone.
         "\"Bias\"=dword:ffffffc4\n"
         "\"Daylight\"=dword:00000000\n"
         "\"ReferenceTZ\"=\"W. Europe Standard Time\"\n";
}

}  // namespace orlix::sim
