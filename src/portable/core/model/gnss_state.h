// The synchronisation state, derived once a second and changed by the pulse
// handling; whoever owns it implements ChangeState.
#pragma once

namespace orlix {

enum GnssState : int {
  kStateNotFound = 0,      // "Not found"
  kStateSynchronized = 1,  // "Synchronized"
  kStateGotTime = 2,       // "Got time (no synchro)"
  kStateGotLocation = 3,   // "Got Location (no synchro)"
};

class StateChanger {
 public:
  virtual ~StateChanger() = default;
  virtual void ChangeState(int newState) = 0;
  virtual int CurrentState() const = 0;
};

}  // namespace orlix
