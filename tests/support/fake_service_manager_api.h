// A service control manager in memory: answers as scripted and keeps what
// it was asked, in order. Windows only.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/service.h"

namespace orlix::test {

class FakeServiceManagerApi : public ServiceManagerApi {
 public:
  static inline const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x1000);
  static inline const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x2000);
  static inline const SERVICE_STATUS_HANDLE kStatusHandle =
      reinterpret_cast<SERVICE_STATUS_HANDLE>(0x3000);

  // --- the script ---
  bool managerOpens = true;
  bool serviceOpens = true;
  bool deleteWorks = true;
  bool stopAccepted = true;
  // What the stop control's answer says the service is doing.
  DWORD stateAfterStop = SERVICE_STOP_PENDING;
  // One entry per status query: a state, or nullopt for a failed query.
  // An exhausted script fails the query.
  std::deque<std::optional<DWORD>> queries;
  bool registrationWorks = true;
  // One entry per status report: accepted or not; exhausted: accepted.
  std::deque<bool> reportResults;
  DWORD errorCode = ERROR_INVALID_HANDLE;
  // Called by RunDispatcher in place of the manager starting the service:
  // by default the first entry's routine with the service name as argument.
  bool dispatcherStartsService = true;

  // --- what was asked ---
  std::vector<std::string> calls;  // "OpenManager", "Sleep 1000", "Close service", ...
  std::vector<SERVICE_STATUS> reports;
  std::vector<bool> reportAccepted;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  std::vector<std::string> tableNames;
  std::vector<LPSERVICE_MAIN_FUNCTIONA> tableRoutines;

  SC_HANDLE OpenManager() override {
    Note("OpenManager");
    return managerOpens ? kManager : nullptr;
  }
  SC_HANDLE OpenOrlixService(SC_HANDLE manager) override {
    Note(manager == kManager ? "OpenService" : "OpenService on a strange manager");
    return serviceOpens ? kService : nullptr;
  }
  bool DeleteService(SC_HANDLE service) override {
    Note(service == kService ? "DeleteService" : "DeleteService of a strange handle");
    return deleteWorks;
  }
  bool ControlStop(SC_HANDLE, SERVICE_STATUS& status) override {
    Note("ControlStop");
    status = SERVICE_STATUS{};
    status.dwCurrentState = stateAfterStop;
    return stopAccepted;
  }
  bool QueryStatus(SC_HANDLE, SERVICE_STATUS& status) override {
    Note("QueryStatus");
    if (queries.empty()) return false;
    const std::optional<DWORD> answer = queries.front();
    queries.pop_front();
    if (!answer) return false;
    status = SERVICE_STATUS{};
    status.dwCurrentState = *answer;
    return true;
  }
  void CloseHandle(SC_HANDLE handle) override {
    Note(handle == kManager ? "Close manager" : handle == kService ? "Close service" : "Close ?");
  }
  SERVICE_STATUS_HANDLE RegisterControlHandler(LPHANDLER_FUNCTION_EX routine) override {
    Note("RegisterControlHandler");
    handler = routine;
    return registrationWorks ? kStatusHandle : nullptr;
  }
  bool SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    std::lock_guard<std::mutex> hold(lock_);
    bool accepted = handle == kStatusHandle;
    if (!reportResults.empty()) {
      accepted = accepted && reportResults.front();
      reportResults.pop_front();
    }
    reports.push_back(status);
    reportAccepted.push_back(accepted);
    calls.push_back("SetStatus " + StateName(status.dwCurrentState));
    return accepted;
  }
  bool RunDispatcher(const SERVICE_TABLE_ENTRYA* table) override {
    Note("RunDispatcher");
    for (const SERVICE_TABLE_ENTRYA* entry = table;; ++entry) {
      tableNames.push_back(entry->lpServiceName ? entry->lpServiceName : "");
      tableRoutines.push_back(entry->lpServiceProc);
      if (entry->lpServiceName == nullptr) break;
    }
    if (!dispatcherStartsService || table[0].lpServiceProc == nullptr) return false;
    char name[] = "ORLIX";
    char* arguments[] = {name, nullptr};
    table[0].lpServiceProc(1, arguments);
    return true;
  }
  DWORD LastError() override { return errorCode; }
  void Sleep(DWORD milliseconds) override { Note("Sleep " + std::to_string(milliseconds)); }

  void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls.push_back(call);
  }

  static std::string StateName(DWORD state) {
    switch (state) {
      case SERVICE_STOPPED:
        return "STOPPED";
      case SERVICE_START_PENDING:
        return "START_PENDING";
      case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
      case SERVICE_RUNNING:
        return "RUNNING";
      default:
        return std::to_string(state);
    }
  }

 private:
  std::mutex lock_;
};

}  // namespace orlix::test
