// What the program's start and stop need from a system: message boxes, the
// single-instance object, the OS version, the service, the tray icon and the
// windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlix {

// The operating system's version, as the start-up line reports it.
struct OsVersionInfo {
  bool ok = false;
  uint32_t error = 0;  // when !ok: the system's error code
  uint32_t architecture = 0;
  uint32_t revision = 0;
  uint32_t level = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  std::string servicePack;
};

class StartupHooks {
 public:
  virtual ~StartupHooks() = default;

  // The GUI framework's start; false ends the run with a fatal line.
  virtual bool InitializeFramework() { return true; }
  // The journal has just been opened (the settings read): what the platform
  // learnt before it (the settings file's problems, a change of user) goes
  // in now, so that a run that ends before its window still has it.
  virtual void JournalOpened() {}
  // Writes to the standard error stream.
  virtual void WriteStandardError(const std::string& text) = 0;
  // What the start-up line shows as the instance handle.
  virtual uint32_t InstanceHandle() { return 0; }
  virtual OsVersionInfo QueryOsVersion() = 0;
  // An entry of the program's version block ("ProductName", "FileVersion",
  // ...); empty when the block lacks it. By default the built-in facts.
  virtual std::string VersionValue(std::string_view key);

  // "-remove": removes the service, then serves it when the service manager
  // started the process (returns at once otherwise).
  virtual void RemoveService() {}
  virtual void RunServiceDispatcher() {}

  // Claims the single-instance object; false when another instance holds it
  // or it cannot be made. It lives as long as the process.
  virtual bool AcquireSingleInstance() = 0;
  // An error message to the user (caption "ORLIX").
  virtual void ShowError(const std::string& text) = 0;

  // The control window on the GUI thread: the tray icon, and the status
  // window at its start unless `noGui`. May return at once or when the user
  // quits; StopApplication ends the run either way.
  virtual void RunControlWindow(bool noGui) = 0;
  // Removes the tray icon (at the stop).
  virtual void DeleteTrayIcon() {}
  // Asks the GUI thread to leave RunControlWindow (after the stop), so that
  // the entry can wait for it.
  virtual void EndControlWindow() {}
};

}  // namespace orlix
