// The synchronisation supervisor: once a second it derives the state from
// the link's liveness, checks the host's time configuration, refreshes the
// tray icon and, when the link must be re-established, reopens the port
// with the next receiver profile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/app/control_window_link.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "core/serial/serial_link.h"
#include "seams/system_clock.h"

namespace orlix {

class Supervisor : public StateChanger {
 public:
  static constexpr uint32_t kFreshDataMs = 5000;
  static constexpr uint32_t kCycleMs = 1000;

  Supervisor(Journal& journal, SystemClock& clock, GnssData& gnss, SerialLink& link,
             const std::atomic<int>& ppsCount, StatusWindowLink& statusWindow,
             ControlWindowLink& controlWindow);

  // The host check run by every cycle (set before the first cycle).
  void SetHostCheck(std::function<void()> check) { hostCheck_ = std::move(check); }

  // What follows the closing of the port for a change of port (the
  // receiver's data is emptied); set before the first cycle.
  void SetPortChangeHook(std::function<void()> hook) { portChangeHook_ = std::move(hook); }

  // The ReceiverProtocol setting, which limits the profiles that probing
  // tries (set before the first cycle; without it every profile is tried).
  void SetProbedProtocols(const std::atomic<uint32_t>& probed) { probed_ = &probed; }

  // The user chose another port (0: none). The supervisor alone opens and
  // closes the port: the old one is closed at its next cycle and, for a
  // port, the new one opened in the same cycle. Callable from any thread.
  void RequestPortChange(int newPort);

  static const char* StateName(int state);
  int DeriveState() const;
  void ChangeState(int newState) override;
  int CurrentState() const override { return gnssState.load(); }
  // Stores a state without the journal line and the window actions: the
  // receive thread's start does that.
  void SetStateDirectly(int state) { gnssState.store(state); }

  // One cycle, without the sleep that follows it.
  void Cycle();

  std::atomic<int> gnssState{kStateNotFound};
  std::atomic<int> currentPortNumber{0};
  std::atomic<const PortProfile*> currentPortProfile{nullptr};

 private:
  Journal& journal_;
  SystemClock& clock_;
  GnssData& gnss_;
  SerialLink& link_;
  const std::atomic<int>& ppsCount_;
  StatusWindowLink& statusWindow_;
  ControlWindowLink& controlWindow_;
  std::function<void()> hostCheck_;
  std::function<void()> portChangeHook_;
  const std::atomic<uint32_t>* probed_ = nullptr;
  std::atomic<bool> portChangeRequest_{false};
  bool firstSearch_ = true;
  PortProfile openedProfile_;  // the profile with the chosen port written in
};

}  // namespace orlix
