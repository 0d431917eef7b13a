#include "core/app/supervisor.h"

namespace orlix {

Supervisor::Supervisor(Journal& journal, SystemClock& clock, GnssData& gnss, SerialLink& link,
                       const std::atomic<int>& ppsCount, StatusWindowLink& statusWindow,
                       ControlWindowLink& controlWindow)
    : journal_(journal),
      clock_(clock),
      gnss_(gnss),
      link_(link),
      ppsCount_(ppsCount),
      statusWindow_(statusWindow),
      controlWindow_(controlWindow) {}

const char* Supervisor::StateName(int state) {
  switch (state) {
    case kStateNotFound:
      return "Not found";
    case kStateSynchronized:
      return "Synchronized";
    case kStateGotTime:
      return "Got time (no synchro)";
    case kStateGotLocation:
      return "Got Location (no synchro)";
    default:
      return "Unknown";
  }
}

int Supervisor::DeriveState() const {
  const uint32_t lastGood = gnss_.lastGoodDataTick.load();
  const bool fix3D = gnss_.fix3D.load();
  // Unsigned difference: right across the tick's wrap-around.
  if (lastGood != 0 && clock_.TickMs() - lastGood < kFreshDataMs) {
    if (ppsCount_.load() > 0) return fix3D ? kStateSynchronized : kStateGotTime;
    return kStateGotTime;
  }
  if (fix3D) return kStateGotLocation;
  if (!gnss_.receiverSilent.load() && gnssState.load() == kStateGotTime) return kStateGotLocation;
  return kStateNotFound;
}

void Supervisor::ChangeState(int newState) {
  const int oldState = gnssState.load();
  if (oldState == newState) return;
  journal_.Trace(3, "+++ Change State FROM %d TO %d", oldState, newState);
  const PortProfile* profile = currentPortProfile.load();
  if (profile != nullptr && statusWindow_.Exists()) {
    if (newState == kStateNotFound) {
      statusWindow_.ResetGnssDisplay();
    } else {
      statusWindow_.ShowReceivingText(ReceivingText(*profile));
    }
  }
  gnssState.store(newState);
  controlWindow_.PostRefreshIcon();
}

void Supervisor::RequestPortChange(int newPort) {
  currentPortNumber = newPort;
  portChangeRequest_ = true;
  // A port to open: the receive thread ends on the request and the cycle
  // opens the new port with the next profile.
  if (newPort != 0) link_.status.linkResetRequest = true;
}

void Supervisor::Cycle() {
  if (portChangeRequest_.exchange(false)) {
    link_.CloseSerie();
    if (portChangeHook_) portChangeHook_();
    // The cycle that closes the port opens the one chosen, whatever it reads
    // of the user's flags: a request made just after the closing must never
    // leave the next cycle closing a port that nobody reopens.
    if (currentPortNumber.load() != 0) link_.status.linkResetRequest = true;
  }
  ChangeState(DeriveState());
  if (hostCheck_) hostCheck_();
  controlWindow_.PostRefreshIcon();
  if (!link_.status.linkResetRequest.load()) return;

  if (firstSearch_) {
    journal_.Trace(2, "Looking for another GNSS device");
    firstSearch_ = false;
  }
  link_.CloseSerie();
  const PortProfile* profile = NextPortProfile(
      currentPortProfile.load(), probed_ != nullptr ? probed_->load() : kProbeNmeaThenTsip);
  currentPortProfile.store(profile);
  const int port = currentPortNumber.load();
  if (port == 0) {
    ChangeState(kStateNotFound);
    return;
  }
  openedProfile_ = *profile;
  openedProfile_.port = port;
  link_.status.linkIsTsip = profile->tsip;
  // Cleared before the new receive thread can test it, so that the thread
  // never ends on the request that opened its port.
  link_.status.linkResetRequest = false;
  const int result = link_.InitSerie(openedProfile_);
  if (result != 1) {
    journal_.Trace(3, "InitSerie failed %d (%s %s)", result,
                   link_.status.linkIsTsip.load() ? "TSIP" : "NMEA", profile->label);
    link_.status.linkResetRequest = true;
  }
}

}  // namespace orlix
