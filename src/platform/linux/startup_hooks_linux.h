// The start-up flow's hooks on Linux: the single instance is an advisory
// lock on a file (the kernel drops it when the process dies, however it
// dies), the OS version comes from uname, messages go to standard error,
// and the control window is whatever front end the program runs.
#pragma once

#include <functional>
#include <string>

#include "core/app/startup.h"

namespace orlix {

class LinuxStartupHooks : public StartupHooks {
 public:
  // lockPath: the single-instance lock file (its directory is created);
  // when empty, noLockBecause says why there is no place for one.
  explicit LinuxStartupHooks(std::string lockPath, std::string noLockBecause = {})
      : lockPath_(std::move(lockPath)), noLockBecause_(std::move(noLockBecause)) {}
  ~LinuxStartupHooks() override;

  void JournalOpened() override {
    if (journalOpened) journalOpened();
  }
  void WriteStandardError(const std::string& text) override;
  uint32_t InstanceHandle() override;
  OsVersionInfo QueryOsVersion() override;
  bool AcquireSingleInstance() override;
  void ShowError(const std::string& text) override;
  void RunControlWindow(bool noGui) override;
  void EndControlWindow() override;

  // The platform's own lines for the journal, as soon as it is open.
  std::function<void()> journalOpened;
  // The front end: run on the GUI thread, and asked to end.
  std::function<void(bool noGui)> controlWindow;
  std::function<void()> endControlWindow;

  // Why the lock could not be taken (empty when another instance holds it).
  const std::string& lockProblem() const { return lockProblem_; }
  // Another instance holds the lock: this run did not happen.
  bool anotherInstance() const { return anotherInstance_; }

 private:
  std::string lockPath_;
  std::string noLockBecause_;
  std::string lockProblem_;
  bool anotherInstance_ = false;
  int lockFd_ = -1;
};

// The processor architecture in Windows' numbering (x86 0, ARM 5, x64 9,
// ARM64 12), so the start-up line reads the same on both systems.
uint32_t ArchitectureCode(const std::string& machine);

// Parses "6.1.0-18-amd64" into 6, 1 and 0.
void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor,
                        uint32_t& build);

// Tells systemd (Type=notify) how the service is doing: "READY=1",
// "STOPPING=1". Does nothing when not run by systemd.
void NotifyServiceManager(const char* state);

}  // namespace orlix
