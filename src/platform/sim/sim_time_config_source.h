// A time configuration set by hand: the simulated run's PC and the tests'
// fake. It starts as a fixed zone (Central European standard time without
// daylight saving, bias -60) with no time-keeping client, so the simulated
// program may set its clock. Every value can be changed while it runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "seams/time_config_source.h"

namespace orlix::sim {

class SimTimeConfigSource : public TimeConfigSource {
 public:
  SimTimeConfigSource() = default;

  // The zone that reads return, Windows' sign (UTC = local + bias).
  void SetZone(int32_t bias, int32_t daylight, const std::string& zoneName);
  // Makes zone reads fail with this error code; 0 lets them succeed again.
  void FailZone(uint32_t error);

  // The time service answers with this state (a servicestate number).
  void SetServiceState(uint32_t state);
  // The time service query fails at this step with this error code.
  void FailService(TimeServiceStatus::Failure step, uint32_t error);

  // The configured synchronisation type; none makes its read fail with
  // `error` (2, not found, by default).
  void SetServiceType(std::optional<std::string> type, uint32_t error = 2);

  int zoneReads() const;
  int serviceQueries() const;
  int typeReads() const;

  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) override;
  TimeServiceStatus QueryTimeService() override;
  bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) override;

 private:
  mutable std::mutex lock_;
  int32_t bias_ = -60;
  int32_t daylight_ = 0;
  std::string zoneName_ = "W. Europe Standard Time";
  uint32_t zoneError_ = 0;
  TimeServiceStatus service_{TimeServiceStatus::Failure::kNone, servicestate::kStopped, 0};
  std::optional<std::string> type_;
  uint32_t typeError_ = 2;
  int zoneReads_ = 0;
  int serviceQueries_ = 0;
  int typeReads_ = 0;
};

}  // namespace orlix::sim
