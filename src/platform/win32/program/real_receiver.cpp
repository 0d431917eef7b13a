// orlix.exe: the engine over this machine's serial port, registry, time
// service, network and clock. The only place where the program may set the
// machine's clock.
#include "core/serial/port_enumeration.h"
#include "platform/win32/metrics_file_writer_win32.h"
#include "platform/win32/ntp_feed_sender_win32.h"
#include "platform/win32/power_latency_win32.h"
#include "platform/win32/program/receiver_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/serial_device_win32.h"
#include "platform/win32/system_clock_win32.h"
#include "platform/win32/time_config_source_win32.h"
#include "seams/datagram_sender.h"

namespace orlix {

namespace {

// Builds the real platform pieces for this machine and passes them by reference to a single
// engine.
class RealReceiver : public ProgramReceiver {
 public:
  // engine_ is declared after every member it references, so all of them are already built when
  // this runs. datagrams_ is dereferenced here for the same reason. Moving a member below engine_
  // would hand the engine an object that is not yet constructed.
  explicit RealReceiver(const ProgramLinks& links)
      : engine_(EnginePlatform{clock_, links.journalStorage, registry_, serial_, timeConfig_,
                               *datagrams_, threads_, links.standardOutput, nullptr,
                               &links.controlWindow, &ntpFeeds_, &metricsFile_, &powerLatency_}) {}

  Engine& engine() override { return engine_; }
  SupervisorRunner& runner() override { return runner_; }
  PortEnumerator& ports() override { return ports_; }
  bool FixedPort() const override { return false; }
  bool WatchesLink() const override { return true; }

 private:
  SettableWin32Clock clock_;
  Win32Registry registry_;
  // serial_ takes clock_, and timeConfig_ and ports_ take registry_, so each of these must stay
  // declared below the member it uses.
  Win32SerialDevice serial_{clock_};
  Win32TimeConfigSource timeConfig_{registry_};
  std::unique_ptr<DatagramSender> datagrams_ = MakeUdpDatagramSender();
  RealLinkThreads threads_;
  RegistryPortEnumerator ports_{registry_};
  Win32NtpFeedSender ntpFeeds_;
  Win32MetricsFileWriter metricsFile_;
  Win32PowerLatency powerLatency_;
  Engine engine_;
  // runner_ comes last: it is built after engine_ and destroyed before it.
  SupervisorThread runner_{engine_};
};

}  // namespace

std::unique_ptr<ProgramReceiver> MakeProgramReceiver(const ProgramLinks& links) {
  return std::make_unique<RealReceiver>(links);
}

}  // namespace orlix
