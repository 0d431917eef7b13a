// The Windows service "ORLIX": its removal ("-remove" and the tray's Quit),
// the service control dispatcher, the status reports to the service control
// manager and the answers to its controls. The program never registers the
// service itself; an installer does.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/journal/journal.h"

namespace orlix {

inline constexpr const char* kServiceName = "ORLIX";

// The controls the running service takes: stop, power events and session
// changes (together 0xC1).
inline constexpr DWORD kServiceControlsAccepted =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE;
// The first report's wait hint, and the poll of a stopping service.
inline constexpr DWORD kStartPendingWaitHint = 3000;
inline constexpr DWORD kStopPollMilliseconds = 1000;

// The service control manager's calls that the service mode makes. Each
// returns what the system call returns; LastError is the system's error code
// of the last call that failed.
class ServiceManagerApi {
 public:
  virtual ~ServiceManagerApi() = default;

  // The manager, with full access; null on failure.
  virtual SC_HANDLE OpenManager() = 0;
  // The service "ORLIX", with full access; null on failure.
  virtual SC_HANDLE OpenOrlixService(SC_HANDLE manager) = 0;
  virtual bool DeleteService(SC_HANDLE service) = 0;
  // Sends the stop control; `status` gets what the service reported.
  virtual bool ControlStop(SC_HANDLE service, SERVICE_STATUS& status) = 0;
  virtual bool QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) = 0;
  virtual void CloseHandle(SC_HANDLE handle) = 0;

  // The extended control handler of "ORLIX", with no context; null on
  // failure.
  virtual SERVICE_STATUS_HANDLE RegisterControlHandler(LPHANDLER_FUNCTION_EX handler) = 0;
  virtual bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
  // Hands the calling thread to the dispatcher; returns when every service
  // of the table has stopped, or at once when the manager did not start
  // the process.
  virtual bool RunDispatcher(const SERVICE_TABLE_ENTRYA* table) = 0;

  virtual DWORD LastError() = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
};

// The system's own calls.
class Win32ServiceManagerApi : public ServiceManagerApi {
 public:
  SC_HANDLE OpenManager() override;
  SC_HANDLE OpenOrlixService(SC_HANDLE manager) override;
  bool DeleteService(SC_HANDLE service) override;
  bool ControlStop(SC_HANDLE service, SERVICE_STATUS& status) override;
  bool QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) override;
  void CloseHandle(SC_HANDLE handle) override;
  SERVICE_STATUS_HANDLE RegisterControlHandler(LPHANDLER_FUNCTION_EX handler) override;
  bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override;
  bool RunDispatcher(const SERVICE_TABLE_ENTRYA* table) override;
  DWORD LastError() override;
  void Sleep(DWORD milliseconds) override;
};

class ServiceMode {
 public:
  struct Hooks {
    // The service's work: the GUI thread started as at an interactive
    // start, then the wait for the stop; returns when it has all ended.
    std::function<void()> serveUntilStopped;
    // The program's stop (last journal line, icon deleted, journal closed,
    // stop event set). Called on the dispatcher's thread.
    std::function<void()> stopApplication;
    // Adds the tray icon again, for the user who has just logged on.
    // Called on the dispatcher's thread; must not wait for the GUI thread.
    std::function<void()> showTrayIcon;
  };

  // The dispatcher reaches the service through static callbacks, so one
  // object at a time is registered: the last one made. It must outlive
  // RunDispatcher.
  ServiceMode(Journal& journal, ServiceManagerApi& api, Hooks hooks);
  ~ServiceMode();
  ServiceMode(const ServiceMode&) = delete;
  ServiceMode& operator=(const ServiceMode&) = delete;

  // Marks the service for deletion and stops it when it runs; journal lines
  // only. Waits, polling every second, for as long as the service reports
  // that it is stopping.
  void CmdRemoveService();

  // Hands the calling thread to the service control dispatcher with the
  // table "ORLIX" -> service_main; returns when the dispatcher does.
  bool RunDispatcher();

  // Sends the status record with this state, exit code and wait hint.
  // True when the manager accepted it.
  bool ReportStatusToSCMgr(DWORD state, DWORD exitCode, DWORD waitHint);

  // The callbacks that the dispatcher calls; they forward to the registered
  // object.
  static void WINAPI service_main(DWORD argc, LPSTR* argv);
  static DWORD WINAPI service_ctrl(DWORD control, DWORD eventType, LPVOID eventData,
                                   LPVOID context);

  // The same, on this object.
  void ServiceMain(DWORD argc);
  DWORD ServiceCtrl(DWORD control, DWORD eventType, LPVOID eventData);

  // A copy of the record as last sent (or prepared), for tests and tools.
  SERVICE_STATUS Status();

  // Whether the service "ORLIX" runs (or is starting) in another process:
  // a desktop instance's options dialog then says that the service follows
  // what it writes. False when the manager cannot tell, and in the service
  // itself.
  bool ServiceRunning();

 private:
  // Sends the current state again, unless the service already told the
  // manager it stopped.
  void ReportCurrentState();
  bool ReportLocked(DWORD state, DWORD exitCode, DWORD waitHint);

  static std::atomic<ServiceMode*> registered_;

  Journal& journal_;
  ServiceManagerApi& api_;
  Hooks hooks_;

  // The record is written by the service thread and by the dispatcher's
  // thread; one lock covers the record, the checkpoint and the send.
  std::mutex statusLock_;
  SERVICE_STATUS status_{};
  SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
  DWORD checkPoint_ = 1;
  // True while this process serves: the service's work is running.
  std::atomic<bool> serving_{false};
};

// Watches one registry key for values set, changed or deleted (not its
// subkeys), on a thread of its own: the service instance, which has no
// window for the options, takes the values that a desktop instance's dialog
// (or regedit) writes. Changes that follow each other within `settleMs` are
// reported once, after the last, so that the values of one OK are read
// together.
class RegistryKeyWatch {
 public:
  RegistryKeyWatch(Journal& journal, HKEY root, std::string path, std::function<void()> changed,
                   DWORD settleMs = 300);
  ~RegistryKeyWatch();
  RegistryKeyWatch(const RegistryKeyWatch&) = delete;
  RegistryKeyWatch& operator=(const RegistryKeyWatch&) = delete;

  // Opens the key and starts watching; false (journalled at level 2) when
  // the key cannot be opened or watched. Once watching, true.
  bool Start();
  // Ends the watch and waits for its thread; any thread may call it, any
  // number of times. `changed` is not called after it returns.
  void Stop();
  bool Watching() const { return thread_.joinable(); }

 private:
  void Run();
  // Asks for the next change; false when the registry refuses.
  bool Arm();

  Journal& journal_;
  HKEY root_;
  std::string path_;
  std::function<void()> changed_;
  DWORD settleMs_;
  std::mutex lock_;
  HKEY key_ = nullptr;
  HANDLE changeEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  std::thread thread_;
};

}  // namespace orlix
