/*
 * Tests the Windows service mode against a fake service manager API, against the Wine prefix's
 * real service control manager where it allows, and tests the settings key watch. ServiceRig ties
 * a journal recorder, the fake API and three hooks together. The hooks write their names into the
 * fake's call list, so their order against status reports and manager calls can be checked.
 * Service routine and control handler tests run through RunDispatcher and act inside the serve
 * hook, the moment the service is running. One Wine test starts this same program as the service
 * through a disabled test, and reads back what the service wrote to a notes file.
 */
#include "platform/win32/service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/settings.h"
#include "platform/sim/simulation.h"
#include "platform/win32/registry_win32.h"
#include "seams/error_text.h"
#include "support/fake_service_manager_api.h"
#include "support/host_support.h"
#include "support/journal_recorder.h"

namespace orlix {
namespace {

using Lines = std::vector<std::string>;

// Turns a status record into one comparable line, so a RUNNING report reads like "RUNNING cp0
// wait0 accept0xc1 exit0 type0x10". The state name comes from the fake; each DWORD is cast to
// unsigned long to match the %lu and %lx conversions.
std::string Describe(const SERVICE_STATUS& status) {
  char text[160];
  std::snprintf(text, sizeof text, "%s cp%lu wait%lu accept0x%lx exit%lu type0x%lx",
                test::FakeServiceManagerApi::StateName(status.dwCurrentState).c_str(),
                static_cast<unsigned long>(status.dwCheckPoint),
                static_cast<unsigned long>(status.dwWaitHint),
                static_cast<unsigned long>(status.dwControlsAccepted),
                static_cast<unsigned long>(status.dwWin32ExitCode),
                static_cast<unsigned long>(status.dwServiceType));
  // snprintf cuts anything past 159 characters, far more than any status line here needs.
  return text;
}

// The service mode over the fake manager. The hooks leave their mark in the
// fake's call list, so that their order against the reports shows.
struct ServiceRig {
  test::JournalRecorder recorder;
  test::FakeServiceManagerApi api;
  // Run inside the serve hook while the service routine is serving; left empty, serving ends at
  // once and the routine goes on to report STOPPED.
  std::function<void()> whileServing;
  // Declared after recorder and api, so both are built before the service mode is given the
  // journal and the fake. The three lambdas are the hooks in aggregate order, and each notes its
  // own name.
  ServiceMode service{recorder.journal, api,
                      ServiceMode::Hooks{
                          [this] {
                            api.Note("serve");
                            if (whileServing) whileServing();
                          },
                          [this] { api.Note("stopApplication"); },
                          [this] { api.Note("showTrayIcon"); },
                      }};

  // Describes each report the fake received, in order, so a whole sequence compares as a list of
  // strings.
  std::vector<std::string> Reports() const {
    std::vector<std::string> described;
    for (const SERVICE_STATUS& status : api.reports) described.push_back(Describe(status));
    return described;
  }
};

// --- removal ---

struct RemoveCase {
  const char* name;
  // The defaults describe the path where every manager call succeeds and the stop control is
  // accepted.
  bool managerOpens = true;
  bool serviceOpens = true;
  bool deleteWorks = true;
  bool stopAccepted = true;
  // The state the fake gives in answer to the stop control itself.
  DWORD stateAfterStop = SERVICE_STOP_PENDING;
  // One entry per status query, in order; std::nullopt makes that query fail.
  std::vector<std::optional<DWORD>> queries = {};
  Lines lines = {};
  // Expected count of "Sleep 1000" calls. Each status query is preceded by one sleep, so this
  // equals the number of queries made.
  int sleeps = 0;
};

// Covers every outcome of the removal. The service is deleted before it is stopped, so "removed"
// always precedes "Try to stop". The stop's outcome is taken from the last state obtained, whether
// from the stop's answer or a query.
TEST(ServiceRemove, JournalLinesOfEveryPath) {
  // In the last case the stop answered STOPPED, then a query answered STOP_PENDING and the next
  // failed. The pending answer is the last state obtained, so the result is "Failed to stop" even
  // though the stop's answer said stopped.
  const RemoveCase cases[] = {
      {.name = "manager refused",
       .managerOpens = false,
       .lines = {"3 OpenSCManager failed.", "3 End of CmdRemoveService."}},
      {.name = "no such service",
       .serviceOpens = false,
       .lines = {"3 OpenService failed.", "3 End of CmdRemoveService."}},
      {.name = "delete refused, service not running",
       .deleteWorks = false,
       .stopAccepted = false,
       .lines = {"3 DeleteService failed.", "3 Try to stop ORLIX for m410.",
                 "3 End of CmdRemoveService."}},
      {.name = "removed, service not running",
       .stopAccepted = false,
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 End of CmdRemoveService."}},
      {.name = "stopping twice, then stopped",
       .queries = {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 Waiting for ORLIX for m410 shutdown",
                 "3 Waiting for ORLIX for m410 shutdown", "3 ORLIX for m410 uninstalled",
                 "3 End of CmdRemoveService."},
       .sleeps = 3},
      {.name = "stopping, then running again",
       .queries = {SERVICE_STOP_PENDING, SERVICE_RUNNING},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 Waiting for ORLIX for m410 shutdown",
                 "3 Failed to stop ORLIX for m410.", "3 End of CmdRemoveService."},
       .sleeps = 2},
      {.name = "stopped at the first look",
       .queries = {SERVICE_STOPPED},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 ORLIX for m410 uninstalled",
                 "3 End of CmdRemoveService."},
       .sleeps = 1},
      {.name = "status query fails: the stop's own answer decides",
       .queries = {std::nullopt},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 Failed to stop ORLIX for m410.",
                 "3 End of CmdRemoveService."},
       .sleeps = 1},
      {.name = "status query fails after the stop's answer said stopped",
       .stateAfterStop = SERVICE_STOPPED,
       .queries = {std::nullopt},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 ORLIX for m410 uninstalled",
                 "3 End of CmdRemoveService."},
       .sleeps = 1},
      {.name = "query fails after a pending answer: the last state obtained decides",
       .stateAfterStop = SERVICE_STOPPED,
       .queries = {SERVICE_STOP_PENDING, std::nullopt},
       .lines = {"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                 "3 Stopping ORLIX for m410.", "3 Waiting for ORLIX for m410 shutdown",
                 "3 Failed to stop ORLIX for m410.", "3 End of CmdRemoveService."},
       .sleeps = 2},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    rig.api.managerOpens = c.managerOpens;
    rig.api.serviceOpens = c.serviceOpens;
    rig.api.deleteWorks = c.deleteWorks;
    rig.api.stopAccepted = c.stopAccepted;
    rig.api.stateAfterStop = c.stateAfterStop;
    // Only this many answers are prepared, so any extra query made by the removal would show up in
    // the expected lines or sleep count.
    rig.api.queries.assign(c.queries.begin(), c.queries.end());

    rig.service.CmdRemoveService();

    EXPECT_EQ(rig.recorder.Take(), c.lines);
    int sleeps = 0;
    int managerCloses = 0;
    int serviceCloses = 0;
    for (const std::string& call : rig.api.calls) {
      if (call == "Sleep 1000") ++sleeps;
      if (call == "Close manager") ++managerCloses;
      if (call == "Close service") ++serviceCloses;
      // Any call entry containing "strange" fails the case.
      EXPECT_EQ(call.find("strange"), std::string::npos) << call;
    }
    EXPECT_EQ(sleeps, c.sleeps);
    // Every handle that was opened is closed once, the service's first.
    EXPECT_EQ(managerCloses, c.managerOpens ? 1 : 0);
    // The service handle can only be opened once the manager handle exists, so its close count
    // depends on both answers.
    EXPECT_EQ(serviceCloses, c.managerOpens && c.serviceOpens ? 1 : 0);
    // Removal never sends a status report of its own.
    EXPECT_TRUE(rig.api.reports.empty());
  }
}

// The exact call sequence: delete before stop, a one-second sleep before each query, and the
// service handle closed before the manager handle.
TEST(ServiceRemove, OrderOfTheManagerCalls) {
  ServiceRig rig;
  rig.api.queries = {SERVICE_STOP_PENDING, SERVICE_STOPPED};
  rig.service.CmdRemoveService();
  EXPECT_EQ(rig.api.calls,
            (Lines{"OpenManager", "OpenService", "DeleteService", "ControlStop", "Sleep 1000",
                   "QueryStatus", "Sleep 1000", "QueryStatus", "Close service", "Close manager"}));
}

TEST(ServiceRemove, QuitInsideTheRunningServiceDoesNotWaitForItself) {
  // The tray's Quit runs the removal on the GUI thread of the service's own
  // process: the stop control reaches this very process, whose stop cannot
  // finish while the removal waits.
  ServiceRig rig;
  // Three pending answers are prepared; polling would use them up, and the loop below proves none
  // was asked for.
  rig.api.queries = {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING};
  // Runs the removal from inside the serve hook, so this process is itself the running service
  // while it removes itself.
  rig.whileServing = [&rig] { rig.service.CmdRemoveService(); };
  rig.service.RunDispatcher();

  const Lines lines = rig.recorder.Take();
  // After "Stopping" the removal ends at once, with neither "uninstalled" nor "Failed to stop".
  EXPECT_EQ(lines, (Lines{"2 service_main:starting service (1 arg)", "3 ORLIX for m410 removed.",
                          "3 Try to stop ORLIX for m410.", "3 Stopping ORLIX for m410.",
                          "3 End of CmdRemoveService."}));
  for (const std::string& call : rig.api.calls) {
    EXPECT_NE(call, "QueryStatus");
    EXPECT_NE(call, "Sleep 1000");
  }
  // Once the removal returns, serving ends and the service routine still reports STOPPED as its
  // last record.
  EXPECT_EQ(rig.Reports().back(), "STOPPED cp0 wait0 accept0xc1 exit0 type0x10");
}

// --- status reports ---

TEST(ServiceStatus, CheckpointRisesWithEachPendingReportOnly) {
  // Straight reports, as the service routine and the control handler make
  // them; the record is checked as kept and as the manager received it.
  ServiceRig rig;
  struct Step {
    DWORD state;
    DWORD exitCode;
    DWORD waitHint;
    const char* expected;
  };
  // The checkpoint rises only with pending reports and keeps counting across them. Two
  // START_PENDING reports give cp1 and cp2, RUNNING shows cp0, and the next STOP_PENDING gives
  // cp3, not cp1. STOPPED shows cp0 again. Accepted controls read 0x0 only while start is pending.
  // Type reads 0x0 here, where RunDispatcher is never called, against 0x10 in the tests that call
  // it.
  const Step steps[] = {
      {SERVICE_START_PENDING, 0, 3000, "START_PENDING cp1 wait3000 accept0x0 exit0 type0x0"},
      {SERVICE_START_PENDING, 0, 2000, "START_PENDING cp2 wait2000 accept0x0 exit0 type0x0"},
      {SERVICE_RUNNING, 0, 0, "RUNNING cp0 wait0 accept0xc1 exit0 type0x0"},
      {SERVICE_STOP_PENDING, 0, 0, "STOP_PENDING cp3 wait0 accept0xc1 exit0 type0x0"},
      {SERVICE_STOP_PENDING, 0, 500, "STOP_PENDING cp4 wait500 accept0xc1 exit0 type0x0"},
      {SERVICE_STOPPED, 1067, 0, "STOPPED cp0 wait0 accept0xc1 exit1067 type0x0"},
  };
  for (const Step& step : steps) {
    rig.service.ReportStatusToSCMgr(step.state, step.exitCode, step.waitHint);
    // The record the service keeps and the one the manager received must match at every step.
    EXPECT_EQ(Describe(rig.service.Status()), step.expected);
    EXPECT_EQ(Describe(rig.api.reports.back()), step.expected);
  }
}

TEST(ServiceStatus, RefusedReportIsJournalledWithTheCause) {
  ServiceRig rig;
  // Before the service routine ran there is no status handle: the manager
  // refuses the record.
  rig.api.errorCode = ERROR_INVALID_HANDLE;
  EXPECT_FALSE(rig.service.ReportStatusToSCMgr(SERVICE_RUNNING, 0, 0));
  EXPECT_EQ(rig.recorder.Take(), (Lines{"2 ReportStatusToSCMgr:SetServiceStatus failed cause x6"}));

  // While serving, a refusal of the manager's own.
  rig.whileServing = [&rig] {
    rig.recorder.Take();
    // One refusal, then acceptance, because the answer queue yields yes once it is empty.
    rig.api.reportResults = {false};
    rig.api.errorCode = 0x57;
    EXPECT_FALSE(rig.service.ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0));
    EXPECT_EQ(rig.recorder.Take(),
              (Lines{"2 ReportStatusToSCMgr:SetServiceStatus failed cause x57"}));
    // The queue is now empty, so the same report goes through.
    EXPECT_TRUE(rig.service.ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0));
  };
  rig.service.RunDispatcher();
}

// --- the service routine ---

struct ServiceMainCase {
  const char* name;
  bool dispatcherStartsService;
  bool registrationWorks;
  // The START_PENDING report takes the first answer and RUNNING the second; refused reports are
  // still recorded in the fake's report list.
  std::deque<bool> reportResults;  // the manager's answers, in order (then yes)
  DWORD errorCode;
  // False only when the dispatcher starts no service.
  bool dispatched;  // what RunDispatcher returns
  Lines lines;
  Lines calls;
  Lines reports;
};

// In "refused running report", START_PENDING is accepted and RUNNING refused, so serve is never
// called but STOPPED is still reported. If registration of the control handler fails, only the
// refused START_PENDING attempt follows. If the dispatcher starts no service, it comes back with
// false after its single call.
TEST(ServiceMain, EachAnswerOfTheManager) {
  const std::string starting = "START_PENDING cp1 wait3000 accept0x0 exit0 type0x10";
  const std::string running = "RUNNING cp0 wait0 accept0xc1 exit0 type0x10";
  const std::string stopped = "STOPPED cp0 wait0 accept0xc1 exit0 type0x10";
  const std::string startLine = "2 service_main:starting service (1 arg)";
  const ServiceMainCase cases[] = {
      {"starting, running, serving, stopped",
       true,
       true,
       {},
       0,
       true,
       {startLine},
       {"RunDispatcher", "RegisterControlHandler", "SetStatus START_PENDING", "SetStatus RUNNING",
        "serve", "SetStatus STOPPED"},
       {starting, running, stopped}},
      {"refused running report: nothing started, stopped",
       true,
       true,
       {true, false},
       0x5,
       true,
       {startLine, "2 ReportStatusToSCMgr:SetServiceStatus failed cause x5"},
       {"RunDispatcher", "RegisterControlHandler", "SetStatus START_PENDING", "SetStatus RUNNING",
        "SetStatus STOPPED"},
       {starting, running, stopped}},
      {"refused starting report: stopped without serving",
       true,
       true,
       {false},
       0x5,
       true,
       {startLine, "2 ReportStatusToSCMgr:SetServiceStatus failed cause x5"},
       {"RunDispatcher", "RegisterControlHandler", "SetStatus START_PENDING", "SetStatus STOPPED"},
       {starting, stopped}},
      {"no status handle: nothing runs, no stop reported",
       true,
       false,
       {},
       ERROR_INVALID_HANDLE,
       true,
       {startLine, "2 ReportStatusToSCMgr:SetServiceStatus failed cause x6"},
       {"RunDispatcher", "RegisterControlHandler", "SetStatus START_PENDING"},
       {starting}},
      {"dispatcher that starts no service: back at once",
       false,
       true,
       {},
       0,
       false,
       {},
       {"RunDispatcher"},
       {}},
  };
  for (const ServiceMainCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    rig.api.dispatcherStartsService = c.dispatcherStartsService;
    rig.api.registrationWorks = c.registrationWorks;
    rig.api.reportResults = c.reportResults;
    rig.api.errorCode = c.errorCode;
    EXPECT_EQ(rig.service.RunDispatcher(), c.dispatched);
    // The table: "ORLIX" with the service routine, then the empty entry.
    EXPECT_EQ(rig.api.tableNames, (Lines{"ORLIX", ""}));
    ASSERT_EQ(rig.api.tableRoutines.size(), 2u);
    // service_main and service_ctrl are compared as plain function addresses, so both are static
    // members.
    EXPECT_EQ(rig.api.tableRoutines[0], &ServiceMode::service_main);
    EXPECT_EQ(rig.api.tableRoutines[1], nullptr);
    EXPECT_EQ(rig.recorder.Take(), c.lines);
    EXPECT_EQ(rig.api.calls, c.calls);
    EXPECT_EQ(rig.Reports(), c.reports);
    // A handler is registered only when the service routine ran.
    if (c.dispatched) {
      EXPECT_EQ(rig.api.handler, &ServiceMode::service_ctrl);
    }
  }
}

// --- the control handler ---

struct ControlCase {
  const char* name;
  DWORD control;
  DWORD eventType;
  uintptr_t eventData;
  const char* line;
  // Only what the control itself causes; earlier calls are cleared before the handler runs.
  Lines calls;  // after the service is running
  Lines reports;
};

// Stop reports STOP_PENDING with cp2 (start pending took cp1) before stopApplication runs. Log-on
// shows the tray icon and then re-reports RUNNING. Log-off behaves like stop, then adds a second
// STOP_PENDING with cp3. Lock, interrogate and power events only re-report RUNNING. Code, event
// and pointer are journalled in lower-case hex after an "x".
TEST(ServiceCtrl, AnswersEachControl) {
  const ControlCase cases[] = {
      {"stop",
       SERVICE_CONTROL_STOP,
       0,
       0,
       "2 service_ctrl:Service control : Code x1 Event x0 Ptr x0",
       {"SetStatus STOP_PENDING", "stopApplication"},
       {"STOP_PENDING cp2 wait0 accept0xc1 exit0 type0x10"}},
      {"log-on",
       SERVICE_CONTROL_SESSIONCHANGE,
       5,
       0x2468ace0,
       "2 service_ctrl:Service control : Code xe Event x5 Ptr x2468ace0",
       {"showTrayIcon", "SetStatus RUNNING"},
       {"RUNNING cp0 wait0 accept0xc1 exit0 type0x10"}},
      {"log-off",
       SERVICE_CONTROL_SESSIONCHANGE,
       6,
       0x10,
       "2 service_ctrl:Service control : Code xe Event x6 Ptr x10",
       {"SetStatus STOP_PENDING", "stopApplication", "SetStatus STOP_PENDING"},
       {"STOP_PENDING cp2 wait0 accept0xc1 exit0 type0x10",
        "STOP_PENDING cp3 wait0 accept0xc1 exit0 type0x10"}},
      {"session lock",
       SERVICE_CONTROL_SESSIONCHANGE,
       7,
       0x10,
       "2 service_ctrl:Service control : Code xe Event x7 Ptr x10",
       {"SetStatus RUNNING"},
       {"RUNNING cp0 wait0 accept0xc1 exit0 type0x10"}},
      {"interrogate",
       SERVICE_CONTROL_INTERROGATE,
       0,
       0,
       "2 service_ctrl:Service control : Code x4 Event x0 Ptr x0",
       {"SetStatus RUNNING"},
       {"RUNNING cp0 wait0 accept0xc1 exit0 type0x10"}},
      {"power event",
       SERVICE_CONTROL_POWEREVENT,
       0xA,
       0,
       "2 service_ctrl:Service control : Code xd Event xa Ptr x0",
       {"SetStatus RUNNING"},
       {"RUNNING cp0 wait0 accept0xc1 exit0 type0x10"}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    // The service runs: the control handler is called while it serves.
    DWORD result = 1;
    rig.whileServing = [&] {
      // Drops the start's journal lines, calls and reports, so only the control's effects are
      // compared.
      rig.recorder.Take();
      rig.api.calls.clear();
      rig.api.reports.clear();
      // Calls the handler the fake captured at registration, with the arguments the manager would
      // pass.
      result =
          rig.api.handler(c.control, c.eventType, reinterpret_cast<LPVOID>(c.eventData), nullptr);
      EXPECT_EQ(rig.recorder.Take(), Lines{c.line});
      EXPECT_EQ(rig.api.calls, c.calls);
      EXPECT_EQ(rig.Reports(), c.reports);
    };
    rig.service.RunDispatcher();
    EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
  }
}

// With empty hooks the service stops at once. A control arriving afterwards is still journalled,
// but no further report is sent.
TEST(ServiceCtrl, NothingIsReportedAfterTheServiceStopped) {
  ServiceRig rig;
  rig.service.RunDispatcher();
  ASSERT_EQ(rig.Reports().back(), "STOPPED cp0 wait0 accept0xc1 exit0 type0x10");
  const size_t reports = rig.api.reports.size();
  rig.recorder.Take();

  EXPECT_EQ(ServiceMode::service_ctrl(SERVICE_CONTROL_INTERROGATE, 0, nullptr, nullptr),
            static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(rig.recorder.Take(),
            (Lines{"2 service_ctrl:Service control : Code x4 Event x0 Ptr x0"}));
  EXPECT_EQ(rig.api.reports.size(), reports);
}

// One START_PENDING (cp1), one STOP_PENDING before the thread starts, then 500 reports from each
// thread make 1001 pending reports. Checkpoints 2 through 1002 must appear with no gap or repeat.
TEST(ServiceCtrl, ReportsFromTwoThreadsKeepOneCheckpointSequence) {
  // The control handler runs on the dispatcher's thread while the service
  // thread reports too: each pending report gets its own checkpoint.
  ServiceRig rig;
  rig.recorder.settings.TraceLevel = 0;
  rig.whileServing = [&rig] {
    rig.service.ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
    std::thread dispatcher([&rig] {
      for (int i = 0; i < 500; ++i) {
        // While the service is stop-pending, each interrogation re-reports STOP_PENDING, which is
        // why these calls count toward the 1001 reports.
        ServiceMode::service_ctrl(SERVICE_CONTROL_INTERROGATE, 0, nullptr, nullptr);
      }
    });
    for (int i = 0; i < 500; ++i) rig.service.ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
    dispatcher.join();
  };
  rig.service.RunDispatcher();

  std::vector<DWORD> checkpoints;
  for (const SERVICE_STATUS& status : rig.api.reports) {
    if (status.dwCurrentState == SERVICE_STOP_PENDING) checkpoints.push_back(status.dwCheckPoint);
  }
  ASSERT_EQ(checkpoints.size(), 1001u);
  for (size_t i = 0; i < checkpoints.size(); ++i) EXPECT_EQ(checkpoints[i], i + 2) << i;
}

// --- the real service control manager of the Wine prefix ---

// Deletes any service "ORLIX" of the prefix, now and when the test ends,
// whatever the test's outcome.
class OrlixServiceCleanup {
 public:
  OrlixServiceCleanup() { Remove(); }
  ~OrlixServiceCleanup() { Remove(); }
  // Stops and then deletes, ignoring every result; the stop fails harmlessly when the service is
  // not running. Returns quietly when no manager is available.
  static void Remove() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    if (SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS)) {
      SERVICE_STATUS status;
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
};

// Reports whether the service can be opened. error is 0 on success, or the failing call's last
// error, such as ERROR_SERVICE_DOES_NOT_EXIST.
bool OrlixServiceExists(DWORD& error) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    error = GetLastError();
    return false;
  }
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
  // GetLastError is read before CloseServiceHandle, which could overwrite it.
  error = service == nullptr ? GetLastError() : 0;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

TEST(ServiceWine, RemovesARegisteredServiceThatIsNotRunning) {
  OrlixServiceCleanup cleanup;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) GTEST_SKIP() << "no service manager (error " << GetLastError() << ")";
  // A harmless program as the service's file; the service is never started.
  char binary[MAX_PATH];
  // Twenty characters are held back for the "\notepad.exe" appended next, which needs 13 including
  // its terminator.
  const UINT length = GetSystemDirectoryA(binary, MAX_PATH - 20);
  std::snprintf(binary + length, sizeof binary - length, "\\notepad.exe");
  SC_HANDLE created =
      CreateServiceA(manager, kServiceName, "ORLIX test service", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
  // Read before CloseServiceHandle, which could change the last error.
  const DWORD createError = GetLastError();
  CloseServiceHandle(manager);
  if (created == nullptr)
    GTEST_SKIP() << "the manager cannot create a service (" << createError << ")";
  CloseServiceHandle(created);
  DWORD error = 0;
  ASSERT_TRUE(OrlixServiceExists(error)) << error;

  test::JournalRecorder recorder;
  Win32ServiceManagerApi api;
  // Removal calls none of the hooks, so none are given.
  ServiceMode service(recorder.journal, api, {});
  service.CmdRemoveService();

  // The service was never started, so its stop is refused and no stopping or waiting lines follow.
  EXPECT_EQ(recorder.Take(), (Lines{"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                                    "3 End of CmdRemoveService."}));
  EXPECT_FALSE(OrlixServiceExists(error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(ServiceWine, NoServiceToRemove) {
  OrlixServiceCleanup cleanup;
  test::JournalRecorder recorder;
  Win32ServiceManagerApi api;
  ServiceMode service(recorder.journal, api, {});
  service.CmdRemoveService();
  // Nothing was created, so removal ends at OpenService.
  EXPECT_EQ(recorder.Take(), (Lines{"3 OpenService failed.", "3 End of CmdRemoveService."}));
}

// --- the service itself, started by Wine's service manager ---

constexpr const char* kServiceDirArgument = "--orlix-service-dir=";

// The service's side. It runs only in a copy of this program that the
// service manager started for the test below, which names the directory for
// the service's notes as the last argument.
TEST(ServiceWineHost, DISABLED_ServesAsStartedByTheManager) {
  const std::string commandLine = GetCommandLineA();
  const size_t at = commandLine.find(kServiceDirArgument);
  if (at == std::string::npos) GTEST_SKIP() << "not started by the service test";
  // The directory is everything after the argument, with "service.txt" appended directly, so the
  // argument must already end with a path separator.
  const std::string notes = commandLine.substr(at + strlen(kServiceDirArgument)) + "service.txt";
  auto note = [&notes](std::string_view line) {
    // Each note opens, appends and closes the file, so every line is on disk before the service
    // process ends and the test reads it.
    std::ofstream(notes, std::ios::app | std::ios::binary) << line << "\n";
  };

  test::JournalRecorder recorder;
  // Mirrors each journal line into the notes as "level message", matching the recorder's own line
  // format.
  recorder.journal.SetTap([&note](unsigned level, std::string_view message) {
    note(std::to_string(level) + " " + std::string(message));
  });
  // A manual-reset event, initially unsignalled; serving blocks on it until stopApplication sets
  // it.
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Win32ServiceManagerApi api;
  ServiceMode service(recorder.journal, api,
                      {[&] {
                         note("serve");
                         WaitForSingleObject(stop, INFINITE);
                         note("served");
                       },
                       [&] {
                         note("stopApplication");
                         SetEvent(stop);
                       },
                       [&] { note("showTrayIcon"); }});
  const bool dispatched = service.RunDispatcher();
  // Written last, after the service routine has reported STOPPED and the dispatcher has let go.
  note(dispatched ? "dispatcher returned" : "dispatcher failed");
  CloseHandle(stop);
}

// Waits, within a bound, for the service to report this state.
bool WaitForServiceState(SC_HANDLE service, DWORD state) {
  // 600 polls at 50 ms each bound the wait at about 30 seconds; a failed query counts as not yet
  // there.
  for (int i = 0; i < 600; ++i) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
    Sleep(50);
  }
  return false;
}

TEST(ServiceWine, RunsWhenTheManagerStartsItAndStopsOnRemoval) {
  OrlixServiceCleanup cleanup;
  test::TempDir directory;
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof program);
  // The manager launches this same program with a filter that runs only the disabled host test,
  // and names the notes directory as the last argument.
  const std::string binary = std::string("\"") + program +
                             "\" --gtest_filter=ServiceWineHost.* "
                             "--gtest_also_run_disabled_tests " +
                             kServiceDirArgument + directory.path();

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) GTEST_SKIP() << "no service manager (error " << GetLastError() << ")";
  SC_HANDLE service =
      CreateServiceA(manager, kServiceName, "ORLIX test service", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    GTEST_SKIP() << "the manager cannot create a service (" << error << ")";
  }
  if (!StartServiceA(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    GTEST_SKIP() << "the manager cannot start the service (" << error << ")";
  }

  // The service's process, so that it is never left behind.
  HANDLE process = nullptr;
  const bool running = WaitForServiceState(service, SERVICE_RUNNING);
  SERVICE_STATUS_PROCESS details{};
  DWORD needed = 0;
  if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&details),
                           sizeof details, &needed) &&
      details.dwProcessId != 0) {
    // Opened to wait for the service process's end and to end it if it lingers; a zero process ID
    // means nothing runs.
    process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, details.dwProcessId);
  }
  EXPECT_TRUE(running);

  // An interrogation: answered with the current state.
  SERVICE_STATUS status{};
  if (running) {
    // This interrogation appears in the notes as the "Code x4" line.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  }
  // Both handles are closed before the removal, since the manager keeps a deleted service listed
  // while handles to it remain open.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  // The removal stops it: polled until the manager reports it stopped.
  test::JournalRecorder recorder;
  Win32ServiceManagerApi api;
  ServiceMode remover(recorder.journal, api, {});
  remover.CmdRemoveService();
  Lines lines = recorder.Take();
  // Three fixed opening lines and two closing lines; any number of waiting lines may sit between
  // them.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"3 ORLIX for m410 removed.", "3 Try to stop ORLIX for m410.",
                   "3 Stopping ORLIX for m410."}));
  for (size_t i = 3; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "3 Waiting for ORLIX for m410 shutdown");
  }
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{"3 ORLIX for m410 uninstalled", "3 End of CmdRemoveService."}));

  if (process != nullptr) {
    // The process gets 30 seconds to leave before it is terminated and the test fails.
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the service's process did not end";
      TerminateProcess(process, 1);
    }
    CloseHandle(process);
  }
  DWORD error = 0;
  EXPECT_FALSE(OrlixServiceExists(error));

  // What the service did, in its order.
  std::istringstream notes(test::ReadFile(directory.File("service.txt")));
  Lines served;
  for (std::string line; std::getline(notes, line);) served.push_back(line);
  // The service's order: start, serve, the interrogation, the stop control, stopApplication, the
  // end of serving, and the dispatcher returning.
  EXPECT_EQ(served, (Lines{"2 service_main:starting service (1 arg)", "serve",
                           "2 service_ctrl:Service control : Code x4 Event x0 Ptr x0",
                           "2 service_ctrl:Service control : Code x1 Event x0 Ptr x0",
                           "stopApplication", "served", "dispatcher returned"}));
}

// --- whether a service runs beside a desktop instance ---

TEST(ServiceRunning, FromTheManagersAnswer) {
  struct Case {
    const char* name;
    bool managerOpens = true;
    bool serviceOpens = true;
    // When the query fails the service is not running, as the "query fails" case shows.
    std::optional<DWORD> state;  // none: the query fails
    bool serving = false;
    bool running;
  };
  // Only RUNNING and START_PENDING count as running; stopping, stopped, paused and any failure do
  // not.
  const Case cases[] = {
      {"running", true, true, SERVICE_RUNNING, false, true},
      {"starting", true, true, SERVICE_START_PENDING, false, true},
      {"stopped", true, true, SERVICE_STOPPED, false, false},
      {"stopping", true, true, SERVICE_STOP_PENDING, false, false},
      {"paused", true, true, SERVICE_PAUSED, false, false},
      {"query fails", true, true, std::nullopt, false, false},
      {"no such service", true, false, SERVICE_RUNNING, false, false},
      {"no manager", false, true, SERVICE_RUNNING, false, false},
      // The service's own instance does not follow itself.
      {"this process serves", true, true, SERVICE_RUNNING, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    rig.api.managerOpens = c.managerOpens;
    rig.api.serviceOpens = c.serviceOpens;
    rig.api.queries = {c.state};
    // Starts opposite to the expected answer, so a check that never ran fails.
    bool answer = !c.running;
    if (c.serving) {
      rig.whileServing = [&] { answer = rig.service.ServiceRunning(); };
      // Runs the service routine directly and asks from within the serve hook, as the service's
      // own instance would.
      rig.service.ServiceMain(1);
    } else {
      answer = rig.service.ServiceRunning();
    }
    EXPECT_EQ(answer, c.running);
    // Every handle opened is closed again.
    if (!c.serving) {
      Lines closes;
      for (const std::string& call : rig.api.calls)
        if (call.rfind("Close", 0) == 0) closes.push_back(call);
      Lines expected;
      if (c.managerOpens && c.serviceOpens) expected.push_back("Close service");
      if (c.managerOpens) expected.push_back("Close manager");
      EXPECT_EQ(closes, expected);
    }
  }
}

// --- the service instance follows the settings key ---

// The engine's settings under a test key of the prefix's registry, so that
// the program's own key is left alone.
constexpr const char* kWatchTestRoot = "SOFTWARE\\OrlixWatchTest";

// Places every path under the test root before handing it to the real registry, so the engine
// reads and writes only the test's copy of its settings.
class SubkeyRegistry : public Registry {
 public:
  long OpenKey(std::string_view path, bool writable, std::unique_ptr<RegistryKey>& out) override {
    return real_.OpenKey(Under(path), writable, out);
  }
  long CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) override {
    return real_.CreateKey(Under(path), out);
  }
  // For a path "X" this gives "SOFTWARE\OrlixWatchTest\X".
  static std::string Under(std::string_view path) {
    return std::string(kWatchTestRoot) + "\\" + std::string(path);
  }

 private:
  Win32Registry real_;
};

struct WatchTestKey {
  WatchTestKey() {
    // Removes anything a previous run left, so the test starts from an empty tree.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kWatchTestRoot);
    // created keeps the result, so the test can skip when the registry refuses the key.
    created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, SubkeyRegistry::Under(kSettingsKey).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  }
  ~WatchTestKey() {
    if (key != nullptr) RegCloseKey(key);
    // Deleting the whole tree removes the test root along with the settings key.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kWatchTestRoot);
  }
  LONG SetDword(const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
  }
  LONG created = ERROR_INVALID_FUNCTION;
  HKEY key = nullptr;
};

// Checks every 10 ms until done or the time runs out, then checks once more; 5000 allows up to 501
// checks.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

TEST(SettingsKeyWatch, AServiceInstanceTakesTheValuesWrittenElsewhere) {
  WatchTestKey testKey;
  if (testKey.created != ERROR_SUCCESS)
    GTEST_SKIP() << "the registry takes no test key (error " << testKey.created << ")";
  ASSERT_EQ(testKey.SetDword("PPSaccuracy", 1000), ERROR_SUCCESS);
  ASSERT_EQ(testKey.SetDword("ReceiverProtocol", 0), ERROR_SUCCESS);

  SubkeyRegistry registry;
  sim::SimulationConfig config;
  config.settingsRegistry = &registry;
  sim::Simulation simulation(config);
  simulation.Start();
  const Settings& settings = simulation.engine.settings();
  // The initial value comes through the test key, showing the engine reads from the subkey
  // registry.
  ASSERT_EQ(settings.PPSaccuracy.load(), 1000u);

  // As the service's start makes it: each change asks the engine to read
  // its settings again.
  std::atomic<int> reports{0};
  test::JournalRecorder recorder;
  RegistryKeyWatch watch(
      recorder.journal, HKEY_LOCAL_MACHINE, SubkeyRegistry::Under(kSettingsKey),
      [&] {
        simulation.engine.ReloadSettings();
        ++reports;
      },
      100);
  ASSERT_TRUE(watch.Start());
  EXPECT_TRUE(watch.Watching());

  // What another instance's OK (or regedit) writes: two values in a row,
  // reported once, after the second.
  ASSERT_EQ(testKey.SetDword("PPSaccuracy", 8000), ERROR_SUCCESS);
  ASSERT_EQ(testKey.SetDword("ReceiverProtocol", 2), ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return reports.load() > 0; }, 5000));
  // Gives a trailing second report time to appear, if one were coming.
  Sleep(300);
  EXPECT_EQ(reports.load(), 1);
  // The supervisor's next turn reads them.
  EXPECT_EQ(settings.PPSaccuracy.load(), 1000u);
  simulation.RunFor(1'100'000);
  EXPECT_EQ(settings.PPSaccuracy.load(), 8000u);
  EXPECT_EQ(settings.ReceiverProtocol.load(), 2);

  // Each later change is seen too.
  ASSERT_EQ(testKey.SetDword("PPSaccuracy", 2500), ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return reports.load() == 2; }, 5000));
  simulation.RunFor(1'100'000);
  EXPECT_EQ(settings.PPSaccuracy.load(), 2500u);

  // Stopped (the service stops): nothing more is asked for.
  watch.Stop();
  // A second Stop must leave the stopped watch as it is.
  watch.Stop();
  EXPECT_FALSE(watch.Watching());
  ASSERT_EQ(testKey.SetDword("PPSaccuracy", 3000), ERROR_SUCCESS);
  Sleep(300);
  EXPECT_EQ(reports.load(), 2);
  // The watch journals nothing over its whole life when the key opens.
  EXPECT_TRUE(recorder.Take().empty());
}

TEST(SettingsKeyWatch, AKeyThatCannotBeOpenedIsJournalled) {
  // With the tree gone, the settings key does not exist, so Start fails with ERROR_FILE_NOT_FOUND.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kWatchTestRoot);
  test::JournalRecorder recorder;
  int reports = 0;
  RegistryKeyWatch watch(recorder.journal, HKEY_LOCAL_MACHINE, SubkeyRegistry::Under(kSettingsKey),
                         [&] { ++reports; });
  EXPECT_FALSE(watch.Start());
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(recorder.Take(), Lines{"2 The settings key " + SubkeyRegistry::Under(kSettingsKey) +
                                   " cannot be watched: " + ErrorText(ERROR_FILE_NOT_FOUND) +
                                   "; changes are taken at the next start"});
  // Stop after a failed Start does nothing, and the callback never ran.
  watch.Stop();
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace orlix
