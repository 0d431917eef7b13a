/*
 * Answers time-zone, time-service and synchronisation-type reads from values a test or simulation
 * sets, all under one mutex so setters and readers may run on different threads. Each read
 * increments its counter before answering, so the counts include failed reads. Zone reads fail
 * while a nonzero error is set, and type reads fail while no type is set.
 */
#include "platform/sim/sim_time_config_source.h"

#include <cstring>

namespace orlix::sim {

namespace {

template <size_t N>
void CopyText(const std::string& text, char (&destination)[N]) {
  // Copies at most N-1 characters so the terminator always fits: with N = 4, "abcdef" becomes
  // "abc" and then '\0'.
  const size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

}  // namespace

void SimTimeConfigSource::SetZone(int32_t bias, int32_t daylight, const std::string& zoneName) {
  std::lock_guard<std::mutex> hold(lock_);
  bias_ = bias;
  daylight_ = daylight;
  zoneName_ = zoneName;
}

void SimTimeConfigSource::FailZone(uint32_t error) {
  std::lock_guard<std::mutex> hold(lock_);
  zoneError_ = error;
}

void SimTimeConfigSource::SetServiceState(uint32_t state) {
  std::lock_guard<std::mutex> hold(lock_);
  // Setting a state clears any earlier failure, and FailService in turn reports state 0.
  service_ = TimeServiceStatus{TimeServiceStatus::Failure::kNone, state, 0};
}

void SimTimeConfigSource::FailService(TimeServiceStatus::Failure step, uint32_t error) {
  std::lock_guard<std::mutex> hold(lock_);
  service_ = TimeServiceStatus{step, 0, error};
}

void SimTimeConfigSource::SetServiceType(std::optional<std::string> type, uint32_t error) {
  std::lock_guard<std::mutex> hold(lock_);
  type_ = std::move(type);
  typeError_ = error;
}

int SimTimeConfigSource::zoneReads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return zoneReads_;
}

int SimTimeConfigSource::serviceQueries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return serviceQueries_;
}

int SimTimeConfigSource::typeReads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return typeReads_;
}

bool SimTimeConfigSource::ReadTimeZone(TimeZoneReading& zone, uint32_t& error) {
  std::lock_guard<std::mutex> hold(lock_);
  ++zoneReads_;
  // The stored zone is kept while reads fail, so FailZone(0) brings back the earlier reading.
  if (zoneError_ != 0) {
    error = zoneError_;
    return false;
  }
  zone.bias = bias_;
  zone.daylight = daylight_;
  CopyText(zoneName_, zone.zoneName);
  error = 0;
  return true;
}

TimeServiceStatus SimTimeConfigSource::QueryTimeService() {
  std::lock_guard<std::mutex> hold(lock_);
  ++serviceQueries_;
  return service_;
}

bool SimTimeConfigSource::ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) {
  std::lock_guard<std::mutex> hold(lock_);
  ++typeReads_;
  if (!type_) {
    // On failure the buffer still holds an empty string.
    type[0] = '\0';
    error = typeError_;
    return false;
  }
  CopyText(*type_, type);
  error = 0;
  return true;
}

}  // namespace orlix::sim
