#include "platform/win32/service.h"

#include <cstdint>
#include <future>

#include "seams/error_text.h"

namespace orlix {

namespace {
// Session events of the session-change control.
constexpr DWORD kSessionLogon = 5;   // WTS_SESSION_LOGON
constexpr DWORD kSessionLogoff = 6;  // WTS_SESSION_LOGOFF

// The dispatcher's table wants a writable name.
char serviceTableName[] = "ORLIX";
}  // namespace

std::atomic<ServiceMode*> ServiceMode::registered_{nullptr};

// --- the system's calls ---

SC_HANDLE Win32ServiceManagerApi::OpenManager() {
  return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

SC_HANDLE Win32ServiceManagerApi::OpenOrlixService(SC_HANDLE manager) {
  return OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
}

bool Win32ServiceManagerApi::DeleteService(SC_HANDLE service) {
  return ::DeleteService(service) != FALSE;
}

bool Win32ServiceManagerApi::ControlStop(SC_HANDLE service, SERVICE_STATUS& status) {
  return ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
}

bool Win32ServiceManagerApi::QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) {
  return QueryServiceStatus(service, &status) != FALSE;
}

void Win32ServiceManagerApi::CloseHandle(SC_HANDLE handle) {
  CloseServiceHandle(handle);
}

SERVICE_STATUS_HANDLE Win32ServiceManagerApi::RegisterControlHandler(
    LPHANDLER_FUNCTION_EX handler) {
  return RegisterServiceCtrlHandlerExA(kServiceName, handler, nullptr);
}

bool Win32ServiceManagerApi::SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
  SERVICE_STATUS copy = status;
  return SetServiceStatus(handle, &copy) != FALSE;
}

bool Win32ServiceManagerApi::RunDispatcher(const SERVICE_TABLE_ENTRYA* table) {
  return StartServiceCtrlDispatcherA(table) != FALSE;
}

DWORD Win32ServiceManagerApi::LastError() {
  return GetLastError();
}

void Win32ServiceManagerApi::Sleep(DWORD milliseconds) {
  ::Sleep(milliseconds);
}

// --- the service mode ---

ServiceMode::ServiceMode(Journal& journal, ServiceManagerApi& api, Hooks hooks)
    : journal_(journal), api_(api), hooks_(std::move(hooks)) {
  registered_.store(this);
}

ServiceMode::~ServiceMode() {
  ServiceMode* self = this;
  registered_.compare_exchange_strong(self, nullptr);
}

void ServiceMode::CmdRemoveService() {
  SC_HANDLE manager = api_.OpenManager();
  if (manager == nullptr) {
    journal_.Trace(3, "OpenSCManager failed.");
    journal_.Trace(3, "End of CmdRemoveService.");
    return;
  }
  SC_HANDLE service = api_.OpenOrlixService(manager);
  if (service == nullptr) {
    journal_.Trace(3, "OpenService failed.");
    api_.CloseHandle(manager);
    journal_.Trace(3, "End of CmdRemoveService.");
    return;
  }

  if (api_.DeleteService(service)) {
    journal_.Trace(3, "ORLIX for m410 removed.");
  } else {
    journal_.Trace(3, "DeleteService failed.");
  }

  journal_.Trace(3, "Try to stop ORLIX for m410.");
  SERVICE_STATUS status{};
  if (api_.ControlStop(service, status)) {
    journal_.Trace(3, "Stopping ORLIX for m410.");
    // When this process is the service (Quit from its tray icon), the stop
    // has just been handed to it and finishes only after this thread is
    // back: waiting here for it would never end.
    if (!serving_.load()) {
      api_.Sleep(kStopPollMilliseconds);
      SERVICE_STATUS polled{};
      while (api_.QueryStatus(service, polled)) {
        status = polled;
        if (status.dwCurrentState != SERVICE_STOP_PENDING) break;
        journal_.Trace(3, "Waiting for ORLIX for m410 shutdown");
        api_.Sleep(kStopPollMilliseconds);
      }
      journal_.Trace(3, status.dwCurrentState == SERVICE_STOPPED
                            ? "ORLIX for m410 uninstalled"
                            : "Failed to stop ORLIX for m410.");
    }
  }

  api_.CloseHandle(service);
  api_.CloseHandle(manager);
  journal_.Trace(3, "End of CmdRemoveService.");
}

bool ServiceMode::RunDispatcher() {
  const SERVICE_TABLE_ENTRYA table[] = {
      {serviceTableName, &ServiceMode::service_main},
      {nullptr, nullptr},
  };
  return api_.RunDispatcher(table);
}

bool ServiceMode::ReportStatusToSCMgr(DWORD state, DWORD exitCode, DWORD waitHint) {
  std::lock_guard<std::mutex> hold(statusLock_);
  return ReportLocked(state, exitCode, waitHint);
}

bool ServiceMode::ReportLocked(DWORD state, DWORD exitCode, DWORD waitHint) {
  status_.dwCurrentState = state;
  // While starting, no control is taken: the manager holds them back.
  status_.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : kServiceControlsAccepted;
  status_.dwWin32ExitCode = exitCode;
  status_.dwWaitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status_.dwCheckPoint = 0;
  } else {
    status_.dwCheckPoint = checkPoint_++;
  }
  const bool accepted = api_.SetStatus(statusHandle_, status_);
  if (!accepted) {
    const DWORD error = api_.LastError();
    journal_.Trace(2, "%s:SetServiceStatus failed cause x%x", "ReportStatusToSCMgr",
                   static_cast<unsigned>(error));
  }
  return accepted;
}

void ServiceMode::ReportCurrentState() {
  std::lock_guard<std::mutex> hold(statusLock_);
  // Once the manager has been told that the service stopped, the process
  // may end at any moment and the status handle is no longer to be used.
  if (status_.dwCurrentState == SERVICE_STOPPED) return;
  ReportLocked(status_.dwCurrentState, 0, 0);
}

SERVICE_STATUS ServiceMode::Status() {
  std::lock_guard<std::mutex> hold(statusLock_);
  return status_;
}

bool ServiceMode::ServiceRunning() {
  if (serving_.load()) return false;
  SC_HANDLE manager = api_.OpenManager();
  if (manager == nullptr) return false;
  bool running = false;
  if (SC_HANDLE service = api_.OpenOrlixService(manager)) {
    SERVICE_STATUS status{};
    if (api_.QueryStatus(service, status)) {
      running = status.dwCurrentState == SERVICE_RUNNING ||
                status.dwCurrentState == SERVICE_START_PENDING;
    }
    api_.CloseHandle(service);
  }
  api_.CloseHandle(manager);
  return running;
}

void WINAPI ServiceMode::service_main(DWORD argc, LPSTR*) {
  if (ServiceMode* self = registered_.load()) self->ServiceMain(argc);
}

DWORD WINAPI ServiceMode::service_ctrl(DWORD control, DWORD eventType, LPVOID eventData, LPVOID) {
  if (ServiceMode* self = registered_.load())
    return self->ServiceCtrl(control, eventType, eventData);
  return NO_ERROR;
}

void ServiceMode::ServiceMain(DWORD argc) {
  journal_.Trace(2, "%s:starting service (%d arg)", "service_main", static_cast<int>(argc));
  const SERVICE_STATUS_HANDLE handle = api_.RegisterControlHandler(&ServiceMode::service_ctrl);
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    statusHandle_ = handle;
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwServiceSpecificExitCode = 0;
  }

  // A manager that refused the first report has not seen the service start;
  // it is told that the service stopped, and nothing is started.
  if (!ReportStatusToSCMgr(SERVICE_START_PENDING, 0, kStartPendingWaitHint)) {
    if (handle != nullptr) ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
    return;
  }

  if (ReportStatusToSCMgr(SERVICE_RUNNING, 0, 0)) {
    serving_ = true;
    if (hooks_.serveUntilStopped) hooks_.serveUntilStopped();
    serving_ = false;
  }

  if (handle != nullptr) ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
}

DWORD ServiceMode::ServiceCtrl(DWORD control, DWORD eventType, LPVOID eventData) {
  // The pointer is shown by its low 32 bits, as the line has always shown it.
  journal_.Trace(2, "%s:Service control : Code x%x Event x%x Ptr x%x", "service_ctrl",
                 static_cast<unsigned>(control), static_cast<unsigned>(eventType),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(eventData)));
  switch (control) {
    case SERVICE_CONTROL_STOP:
      ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
      if (hooks_.stopApplication) hooks_.stopApplication();
      return NO_ERROR;

    case SERVICE_CONTROL_SESSIONCHANGE:
      if (eventType == kSessionLogon) {
        // The icon is added again so that the user who logged on sees it.
        if (hooks_.showTrayIcon) hooks_.showTrayIcon();
      } else if (eventType == kSessionLogoff) {
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
        if (hooks_.stopApplication) hooks_.stopApplication();
      }
      ReportCurrentState();
      break;

    default:
      ReportCurrentState();
      break;
  }
  return NO_ERROR;
}

// --- the watch of the settings key ---

RegistryKeyWatch::RegistryKeyWatch(Journal& journal, HKEY root, std::string path,
                                   std::function<void()> changed, DWORD settleMs)
    : journal_(journal),
      root_(root),
      path_(std::move(path)),
      changed_(std::move(changed)),
      settleMs_(settleMs) {}

RegistryKeyWatch::~RegistryKeyWatch() {
  Stop();
}

bool RegistryKeyWatch::Arm() {
  const LONG status =
      RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changeEvent_, TRUE);
  if (status != ERROR_SUCCESS) {
    journal_.Trace(2,
                   "The settings key %s cannot be watched: %s; changes are taken at the next start",
                   path_.c_str(), ErrorText(static_cast<uint32_t>(status)).c_str());
    return false;
  }
  return true;
}

bool RegistryKeyWatch::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_.joinable()) return true;
  const LONG opened = RegOpenKeyExA(root_, path_.c_str(), 0, KEY_NOTIFY, &key_);
  if (opened != ERROR_SUCCESS) {
    key_ = nullptr;
    journal_.Trace(2,
                   "The settings key %s cannot be watched: %s; changes are taken at the next start",
                   path_.c_str(), ErrorText(static_cast<uint32_t>(opened)).c_str());
    return false;
  }
  changeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Before Windows 8 a request ends with the thread that made it: every
  // request is made on the watch's own thread. Start waits for the first,
  // so that a change written right after Start returns is seen.
  bool armed = false;
  if (changeEvent_ != nullptr && stopEvent_ != nullptr) {
    std::promise<bool> first;
    std::future<bool> firstArmed = first.get_future();
    // The promise goes with the thread: it is still in use when Start has
    // its answer.
    thread_ = std::thread([this, first = std::move(first)]() mutable {
      const bool ok = Arm();
      first.set_value(ok);
      if (ok) Run();
    });
    armed = firstArmed.get();
    if (!armed) thread_.join();
  }
  if (!armed) {
    if (changeEvent_ != nullptr) CloseHandle(changeEvent_);
    if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
    changeEvent_ = stopEvent_ = nullptr;
    RegCloseKey(key_);
    key_ = nullptr;
    return false;
  }
  return true;
}

void RegistryKeyWatch::Run() {
  const HANDLE events[] = {stopEvent_, changeEvent_};
  for (;;) {
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // Asked again before the values are read, so that no later change is
    // missed; a request that the registry refuses ends the watch.
    bool armed = Arm();
    // The rest of a burst of writes comes within the settling time.
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(2, events, FALSE, settleMs_);
      if (waited == WAIT_OBJECT_0 + 1) {
        armed = Arm();
        continue;
      }
      if (waited != WAIT_TIMEOUT) return;
      break;
    }
    if (changed_) changed_();
    if (!armed) return;
  }
}

void RegistryKeyWatch::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!thread_.joinable()) return;
  SetEvent(stopEvent_);
  thread_.join();
  // Closing the key ends the registry's pending request.
  RegCloseKey(key_);
  CloseHandle(changeEvent_);
  CloseHandle(stopEvent_);
  key_ = nullptr;
  changeEvent_ = stopEvent_ = nullptr;
}

}  // namespace orlix
