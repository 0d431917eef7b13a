/*
 * Builds the configuration and settings text of a demonstration run, and points the settings'
 * COMPort at the simulated port. The string form of OnSimulatedPort parses the text, hands it to
 * the document form and serialises the result, so every other value is passed through the document
 * unchanged.
 */
#include "platform/sim/demo_config.h"

#include <cstring>

#include "core/model/civil_time.h"
#include "core/settings/reg_document.h"
#include "core/settings/settings.h"

namespace orlix::sim {

SimulationConfig DemoConfig(int64_t nowUnix, int speed, const std::string& settingsText) {
  SimulationConfig config;
  config.receiver.firstSecondUtc = FromUnixSeconds(nowUnix);
  // The receiver's first second begins one second (1,000,000 µs) into the simulation's time.
  config.receiver.firstSecondUs = 1'000'000;
  config.receiver.speed = speed;
  // The simulated PC clock starts behind the receiver's first second, so the run finds an offset
  // to correct.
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

std::string OnSimulatedPort(const std::string& settingsText, int port, uint32_t& named) {
  RegDocument document = RegDocument::Parse(settingsText);
  OnSimulatedPort(document, port, named);
  return document.Serialize();
}

void OnSimulatedPort(RegDocument& document, int port, uint32_t& named) {
  // Reset first, so a missing COMPort, another value type or a dword of the wrong length all
  // report 0.
  named = 0;
  const auto value = document.Find(kSettingsKey, "COMPort");
  if (value && value->type == regtype::kDword && value->data.size() == 4) {
    std::memcpy(&named, value->data.data(), 4);  // little-endian, as the file has it
  }
  const uint32_t number = static_cast<uint32_t>(port);
  // Least significant byte first, matching how the read above takes the file's bytes: port 3 is
  // written as 03 00 00 00.
  const uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  document.Set(kSettingsKey, "COMPort", regtype::kDword, bytes);
}

}  // namespace orlix::sim
