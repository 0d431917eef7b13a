/*
 * Asks the service control manager for the current state of the w32Time service. Each step that
 * fails records which step it was and the system error code, then returns, and every handle opened
 * up to that point is closed on each path. On success only the state is set, and the failure
 * fields keep their defaults.
 */
#include "platform/win32/time_config_source_win32.h"

#include <windows.h>

namespace orlix {

TimeServiceStatus Win32TimeConfigSource::QueryTimeService() {
  using Failure = TimeServiceStatus::Failure;
  TimeServiceStatus result;
  // Only the rights a status query needs, so that it works for any user.
  SC_HANDLE manager = OpenSCManagerA(
      nullptr, nullptr,
      SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS);
  if (!manager) {
    result.failure = Failure::kOpenManager;
    result.error = GetLastError();
    return result;
  }
  SC_HANDLE service = OpenServiceA(manager, "w32Time", SERVICE_QUERY_STATUS);
  if (!service) {
    result.failure = Failure::kOpenService;
    result.error = GetLastError();
    CloseServiceHandle(manager);
    return result;
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // A failed query still falls through to the closes below, so both handles are released either
  // way.
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                            sizeof status, &needed)) {
    result.failure = Failure::kQueryStatus;
    result.error = GetLastError();
  } else {
    result.state = status.dwCurrentState;
  }
  // The service handle is closed before the manager that opened it.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

}  // namespace orlix
