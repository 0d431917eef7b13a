// Fakes of the small seams that record what the engine did to them.
#pragma once

#include <string>
#include <vector>

#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "seams/datagram_sender.h"
#include "support/recording_status_window.h"

namespace orlix::test {

// Keeps every ChangeState call; the current state is the last one.
class RecordingStateChanger : public StateChanger {
 public:
  std::vector<int> changes;
  int state = kStateNotFound;

  void ChangeState(int newState) override {
    changes.push_back(newState);
    state = newState;
  }
  int CurrentState() const override { return state; }
};

// A socket that keeps the datagrams and fails on demand.
class RecordingDatagramSender : public DatagramSender {
 public:
  OpenResult openResult = OpenResult::kOk;
  uint32_t sendError = 0;
  bool open = false;
  int closes = 0;
  std::vector<std::string> datagrams;

  OpenResult Open() override {
    open = openResult == OpenResult::kOk;
    return openResult;
  }
  void Close() override {
    open = false;
    ++closes;
  }
  uint32_t Send(const char* data, size_t length) override {
    if (sendError != 0) return sendError;
    datagrams.emplace_back(data, length);
    return 0;
  }
};

}  // namespace orlix::test
