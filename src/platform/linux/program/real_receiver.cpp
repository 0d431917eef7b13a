// The Linux program over this machine's serial port, settings file, time
// service, network and clock. The only place where the program may set the
// machine's clock.
#include <memory>
#include <string>

#include "platform/linux/metrics_file_writer_linux.h"
#include "platform/linux/ntp_feed_sender_linux.h"
#include "platform/linux/port_device.h"
#include "platform/linux/program/receiver_linux.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/serial_device_linux.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/linux/time_config_source_linux.h"
#include "seams/datagram_sender.h"
#include "seams/error_text.h"

namespace orlix {

namespace {

// Members are built in declaration order, not in the order of the initialiser list: the clock,
// registry, serial device, time config, datagram sender, threads, feeds and metrics writer all
// exist before engine_ takes references to them, and runner_ comes after engine_.
class RealReceiver : public ProgramReceiver {
 public:
  RealReceiver(const Options& options, const ProgramLinks& links)
      : settingsPath_(options.settingsPath),
        registry_(options.settingsPath),
        engine_(EnginePlatform{clock_, links.journalStorage, registry_, serial_, timeConfig_,
                               *datagrams_, threads_, links.standardOutput, nullptr, nullptr,
                               &ntpFeeds_, &metricsFile_, links.powerLatency}) {
    // The port by its path: --port for this run, else PortDevice, taken
    // once the settings are read; a port the user chooses replaces both.
    serial_.onPortDeviceProblem = [this](const std::string& line) {
      engine_.journal().Trace(2, "%s", line.c_str());
    };
    // Runs when the engine wants the port: unless the user has chosen one, --port wins, else the
    // settings' PortDevice. For example, no --port and PortDevice "/dev/ttyUSB0" gives that path's
    // number; an empty path gives 0.
    engine_.SetPortByPath([this, runPort = options.portDevice] {
      if (!serial_.PortChosen())
        serial_.SetPortDevice(runPort.empty() ? engine_.settings().PortDevice.Get() : runPort);
      const std::string path = serial_.PortDevice();
      return path.empty() ? 0 : PortNumberByPath(path);
    });
    // It journals only once the port opens.
    serial_.onCtsWaitFailed = [this](const std::string& path, uint32_t error) {
      // The error is shown both as its number and as ErrorText's words for it.
      engine_.journal().Trace(2,
                              "CTS wait failed on %s cause %d (%s): no pulse per second, "
                              "the clock is not set",
                              path.c_str(), static_cast<int>(error), ErrorText(error).c_str());
    };
    timeConfig_.onNote = [this](const std::string& line) {
      engine_.journal().Trace(2, "%s", line.c_str());
    };
  }

  LinuxSerialDevice* serialDevice() override { return &serial_; }
  Engine& engine() override { return engine_; }
  SupervisorRunner& runner() override { return runner_; }
  bool RunsInRealTime() const override { return true; }

  // The returned function is called later, each time the status view asks. It gives an empty
  // string while there is no CTS error or while the port is closed, so a stale error from a closed
  // port is not shown.
  std::function<std::string()> PulseProblem() override {
    return [this] {
      const uint32_t error = serial_.CtsWaitError();
      if (error == 0 || !serial_.IsOpen()) return std::string();
      return "Pulses missing: " + serial_.OpenPath() + " cannot wait on CTS (" + ErrorText(error) +
             ")";
    };
  }

  void JournalSettingsProblems() override {
    orlix::JournalSettingsProblems(registry_, engine_.journal());
  }

  std::string SettingsPlace() override { return settingsPath_; }
  std::string SettingsWriteProblem() override { return registry_.WriteProblem(); }

  // The callback re-journals the settings file's problems after the reload, so a SIGHUP leaves the
  // same lines as a start.
  void ReloadSettings() override {
    engine_.ReloadSettings([this] {
      engine_.journal().Trace(2, "Settings re-read from %s", settingsPath_.c_str());
      JournalSettingsProblems();
    });
  }

 private:
  std::string settingsPath_;
  SettableHostClock clock_;
  FileRegistry registry_;
  LinuxSerialDevice serial_{clock_};
  LinuxTimeConfigSource timeConfig_;
  // Dereferenced while engine_ is built, so it must be declared before engine_.
  std::unique_ptr<DatagramSender> datagrams_ = MakeUdpDatagramSender();
  RealLinkThreads threads_;
  LinuxNtpFeedSender ntpFeeds_;
  LinuxMetricsFileWriter metricsFile_;
  // Holds references to every member above it, so it must stay declared after them.
  Engine engine_;
  // Declared after engine_, which it takes at construction.
  SupervisorThread runner_{engine_};
};

}  // namespace

std::unique_ptr<ProgramReceiver> MakeRealReceiver(const Options& options,
                                                  const ProgramLinks& links) {
  return std::make_unique<RealReceiver>(options, links);
}

}  // namespace orlix
