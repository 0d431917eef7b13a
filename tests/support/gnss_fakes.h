// Fakes of the small interfaces through which the receiver decoders reach
// the rest of the program: the status window, the port, the state machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "core/serial/port_writer.h"

namespace orlix::test {

// Records every call, in order, as a short word in `calls`.
class FakeStatusWindow : public StatusWindowLink {
 public:
  bool exists = true;
  int posts = 0;
  int resets = 0;
  int listRebuilds = 0;
  std::vector<bool> enables;
  std::vector<std::string> calls;

  bool Exists() override { return exists; }
  void PostGnssUpdate() override {
    ++posts;
    calls.push_back("post");
  }
  void ResetGnssDisplay() override {
    ++resets;
    calls.push_back("resetDisplay");
  }
  void ShowFeatureText(const std::string& text) override { calls.push_back("feature " + text); }
  void ShowLastClockUpdate(const std::string& text) override {
    calls.push_back("lastUpdate " + text);
  }
  void EnableGnssDisplay(bool enabled) override {
    enables.push_back(enabled);
    calls.push_back(enabled ? "enable 1" : "enable 0");
  }
  void ForceSatelliteListRebuild() override {
    ++listRebuilds;
    calls.push_back("rebuildList");
  }
};

// Keeps what was written, one string per write.
class FakePortWriter : public PortWriter {
 public:
  bool tsip = false;
  std::vector<std::string> writes;

  bool WriteToComm(const uint8_t* data, size_t length) override {
    writes.emplace_back(reinterpret_cast<const char*>(data), length);
    return true;
  }
  bool LinkIsTsip() const override { return tsip; }
};

class FakeStateChanger : public StateChanger {
 public:
  int state = kStateSynchronized;
  std::vector<int> changes;
  std::vector<std::string>* log = nullptr;  // shared call log, when given

  void ChangeState(int newState) override {
    state = newState;
    changes.push_back(newState);
    if (log) log->push_back("state " + std::to_string(newState));
  }
  int CurrentState() const override { return state; }
};

}  // namespace orlix::test
