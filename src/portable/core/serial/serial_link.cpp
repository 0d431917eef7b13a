#include "core/serial/serial_link.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/journal/printable.h"
#include "core/serial/port_kind.h"
#include "core/serial/port_latency.h"
#include "seams/error_text.h"
#include "seams/thread_priority.h"

namespace orlix {

namespace {
constexpr const char* kThread = "Thread[CRF]";
constexpr uint32_t kQueueBytes = 1024;
}  // namespace

bool RealLinkThreads::Launch(SerialLink& link) {
  try {
    std::thread([&link] { link.RunReceiveThread(); }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

void RealLinkThreads::WaitForEnd(SerialLink& link) {
  while (link.status.threadRunning.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

uint32_t RealLinkThreads::RaisePriority() {
  return RaiseThreadPriority();
}

void RealLinkThreads::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SerialLink::SerialLink(SerialDevice& device, Journal& journal, SystemClock& clock,
                       Settings& settings, StatusWindowLink& window, ReceiveHandlers& handlers,
                       LinkThreads& threads)
    : device_(device),
      journal_(journal),
      clock_(clock),
      settings_(settings),
      window_(window),
      handlers_(handlers),
      threads_(threads),
      buffer_(journal),
      poller_(device, clock) {}

int SerialLink::InitSerie(const PortProfile& profile) {
  const char* self = "InitSerie";
  const std::string path = device_.DevicePath(profile.port);
  if (device_.IsOpen()) {
    journal_.Trace(2, "%s:COMM HANDLE NOT NULL (x%x) when opening %s", self,
                   device_.HandleForJournal(), path.c_str());
    return 1;
  }
  driver_ = &handlers_.DriverFor(profile);
  handlers_.OnPortOpening(profile);
  journal_.Trace(5, "%s:opening port %d (%s) for %s (TSIP %d)", self, profile.port, path.c_str(),
                 profile.label, profile.tsip ? 1 : 0);
  if (window_.Exists()) {
    window_.ResetGnssDisplay();
    char text[80];
    std::snprintf(text, sizeof text, "Baud Rate: %d (checking %s messages)", profile.speed,
                  profile.tsip ? "TSIP" : "NMEA");
    window_.ShowProbingText(text);
  }

  const uint32_t openError = device_.Open(path);
  if (openError != 0) {
    journal_.Trace(device_.ReportsOpenFailures(path) ? 5 : 2,
                   "%s:Failed to open '%s' [cause %d (%s)]", self, path.c_str(),
                   static_cast<int>(openError), ErrorText(openError).c_str());
    if (device_.IsAccessDenied(openError) && window_.Exists()) {
      char text[96];
      std::snprintf(text, sizeof text,
                    "The port COM%d can't be opened. It may be used by another software.",
                    profile.port);
      window_.ShowFeatureText(text);
      threads_.Sleep(3000);
    }
    return 2;
  }
  journal_.Trace(5, "%s:'%s' opened handle x%x", self, path.c_str(), device_.HandleForJournal());
  portPath_ = path;

  int failedEvent = 0;
  const uint32_t eventError = device_.CreateRequestEvents(failedEvent);
  if (eventError != 0) {
    device_.Close();
    journal_.Trace(5,
                   failedEvent == 1 ? "InitComm:CreateEvent 1 failed cause x%x"
                                    : "InitComm:CreateEvent 2 failed cause x%x",
                   eventError);
    return 0;
  }

  if (device_.SetupQueues(kQueueBytes, kQueueBytes) != 0) {
    journal_.Trace(2, "%s:SetupComm failed on COM%d", self, profile.port);
    CloseSerie();
    return 0;
  }
  if (device_.ReadLineState() != 0) {
    CloseSerie();
    journal_.Trace(2, "%s:Failed to get DCB on COM%d", self, profile.port);
    return 0;
  }
  const int32_t speed = profile.speed;
  if (speed != 9600 && speed != 19200 && speed != 38400 && speed != 57600 && speed != 115200) {
    CloseSerie();
    journal_.Trace(2, "%s:Invalid Baudrate value %d", self, speed);
    return 0;
  }
  journal_.Trace(5, "%s: Speed is %d", self, speed);
  if (profile.parity > 4) {
    CloseSerie();
    journal_.Trace(2, "%s:Invalid Parity value %d", self, profile.parity);
    return 0;
  }
  if (profile.stopBits > 2) {
    CloseSerie();
    journal_.Trace(2, "%s:Invalid Stop bit value %d", self, profile.stopBits);
    return 0;
  }
  if (profile.dataBits < 5 || profile.dataBits > 8) {
    CloseSerie();
    journal_.Trace(2, "%s:Invalid # bit %d", self, profile.dataBits);
    return 0;
  }
  const uint32_t stateError =
      device_.ApplyLineState({profile.speed, profile.parity, profile.stopBits, profile.dataBits});
  if (stateError != 0) {
    journal_.Trace(2, "%s:SetCommState failed cause %d", self, static_cast<int>(stateError));
    CloseSerie();
    return 0;
  }
  device_.Purge();
  const uint32_t timeoutError = device_.SetTimeouts(static_cast<uint32_t>(19200 / speed));
  if (timeoutError != 0) {
    CloseSerie();
    journal_.Trace(3, "%s:SetCommTimeouts failed cause %d", self, static_cast<int>(timeoutError));
    return 0;
  }
  device_.SetDtr(true);
  handlers_.OnPortOpened(profile);

  status.keepRunning = true;
  status.threadRunning = true;
  if (!threads_.Launch(*this)) {
    status.threadRunning = false;
    CloseSerie();
    return 0;
  }
  journal_.Trace(2, "COM%d (speed %d Pilote %s): open completed successfully", profile.port,
                 profile.speed, profile.label);
  TellKind(path);
  return 1;
}

void SerialLink::TellKind(const std::string& path) {
  const PortKind kind = device_.Kind();
  const std::string source = device_.KindSource();
  if (window_.Exists()) window_.ShowPortKind(PortKindText(kind, source));
  // Once per port and kind: the link reopens its port every few seconds
  // when the receiver is silent, and the advice does not change.
  std::string name = path;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  const std::string told = name + '\n' + PortKindName(kind) + '\n' + source;
  if (told == kindTold_) return;
  kindTold_ = told;
  if (kind != PortKind::kUsbAdapter) {
    journal_.Trace(3, "Port %s is of kind %s", name.c_str(), PortKindText(kind, source).c_str());
    return;
  }
  journal_.Trace(2,
                 "Port %s is a %s: its pulse stamps come late by a fraction of a millisecond "
                 "and vary; start with PPSOffset %lld ns and measure it (README: \"The lag of "
                 "a USB adapter\")",
                 name.c_str(), PortKindText(kind, source).c_str(),
                 static_cast<long long>(StartingPpsOffsetNs(kind)));
}

void SerialLink::CloseSerie() {
  journal_.Trace(5, "%s: closing handle x%x", "CloseSerie", device_.HandleForJournal());
  status.keepRunning = false;
  handlers_.OnPortClosing();
  if (device_.IsOpen()) {
    device_.SetEventMask(0);  // a pending wait for port events completes
    device_.SetDtr(false);
    if (device_.Close() != 0) journal_.Trace(3, "Close hComm handle KO");
  }
  if (status.threadRunning.load()) {
    threads_.WaitForEnd(*this);
    threads_.Sleep(10);
  }
  // Only now: a thread still running could be appending to the buffer. What
  // the driver carried over from those bytes goes with them.
  buffer_.Clear();
  if (driver_ != nullptr) driver_->Reset();
  journal_.Trace(5, "%s: closed", "CloseSerie");
}

bool SerialLink::ReadFromComm(uint8_t* buffer, size_t size, size_t& count) {
  count = 0;
  const uint32_t error = device_.Read(buffer, size, count);
  lastReadError_ = error;
  if (error != 0) {
    if (device_.LastFailureStage() == IoStage::kCompletion) {
      journal_.Trace(2, "ReadFromComm:GetOverlappedResult failed cause x%x", error);
    } else {
      journal_.Trace(2, "ReadFromComm:ReadFile failed cause x%x", error);
    }
    return false;
  }
  return true;
}

bool SerialLink::WriteToComm(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t put = 0;
    const uint32_t error = device_.Write(data + done, length - done, put, status.keepRunning);
    if (error == serialerr::kWaitBroken) {
      journal_.Trace(2, "WriteToComm:WaitForSingleObject failed cause x%x",
                     device_.LastSystemError());
      return false;
    }
    if (error != 0) {
      if (device_.LastFailureStage() == IoStage::kCompletion) {
        journal_.Trace(2, "WriteToComm:GetOverlappedResult failed cause x%x", error);
      } else {
        journal_.Trace(2, "WriteToComm:WriteFile failed cause x%x", error);
      }
      return false;
    }
    done += put;
  }
  DumpBytes(data, length, true);
  journal_.Trace(5, "WriteToComm:%d bytes written", static_cast<int>(length));
  return true;
}

void SerialLink::DumpBytes(const uint8_t* data, size_t count, bool sent) {
  if (settings_.TraceLevel.load() < 6) return;
  constexpr size_t kLineSize = 512;
  char line[kLineSize];
  size_t used = 0;
  auto put = [&](const char* text, size_t length) {
    // What does not fit in the line is not written.
    if (used + length < kLineSize) {
      std::memcpy(line + used, text, length);
      used += length;
    }
  };
  auto flush = [&] {
    line[used] = '\0';
    journal_.Trace(2, "%s", line);
    used = 0;
    put("    ", 4);
  };
  char head[8];
  std::snprintf(head, sizeof head, "%cx: ", sent ? 'T' : 'R');
  put(head, 4);
  const bool tsip = status.linkIsTsip.load();
  size_t onLine = 0;
  for (size_t i = 0; i < count; ++i) {
    if (tsip) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%2.2X ", data[i]);
      put(hex, 3);
      if (++onLine == 16) {
        flush();
        onLine = 0;
      }
    } else if (data[i] == '\r') {
      flush();
      ++i;  // the line feed after it
    } else if (Printable::IsPlain(data[i])) {
      const char c = static_cast<char>(data[i]);
      put(&c, 1);
    } else {
      // Control bytes and escape sequences from the line never reach the
      // journal (nor a terminal that shows it) as they are.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%2.2X", data[i]);
      put(escaped, 4);
    }
  }
  if (count > 0) {
    line[used] = '\0';
    journal_.Trace(2, "%s", line);
  }
}

void SerialLink::LinkWatchdog(uint32_t lastGoodDataTick) {
  if (!status.waitActive.load()) return;
  const uint32_t now = clock_.TickMs();
  const uint32_t sinceEvent = now - status.lastEventTime.load();
  const uint32_t sinceGood = now - lastGoodDataTick;
  if (sinceEvent > kWatchdogLimitMs) {
    journal_.Trace(2, "COM inactivity during %d ms -> Reset COM port.",
                   static_cast<int>(sinceEvent));
  } else if (sinceGood > kWatchdogLimitMs) {
    journal_.Trace(2, "No good GNSS during %d ms -> Reset COM port.", static_cast<int>(sinceGood));
  } else {
    return;
  }
  status.keepRunning = false;
  status.linkResetRequest = true;
  device_.BreakWait();
}

void SerialLink::RunReceiveThread() {
  if (ThreadStart()) {
    while (status.keepRunning.load() && ReceiveStep()) {
    }
  }
  ThreadEnd();
}

bool SerialLink::ThreadStart() {
  const uint32_t start = clock_.TickMs();
  lastSuccessTick_ = start;
  journal_.Trace(3, "%s:(read thread) started", kThread);
  handlers_.OnThreadStart(start);
  const uint32_t eventError = device_.CreateWaitEvent();
  if (eventError != 0) {
    journal_.Trace(2, "%s: CreateEvent failed cause %d", kThread, static_cast<int>(eventError));
    return false;
  }
  status.decoderFailures = 0;
  poller_.Start(clock_.PerformanceFrequency());
  polling_ = pollingFailed_ = usbSaid_ = unknownKindSaid_ = missSaid_ = false;
  status.waitActive = true;
  status.lastEventTime = start;
  device_.SetEventMask(portevent::kRxChar | portevent::kCts);
  // A priority refused once is refused at every opening: one line says so.
  const uint32_t priorityError = threads_.RaisePriority();
  if (priorityError != 0 && !priorityRefusalJournalled_.exchange(true))
    journal_.Trace(2, "CommThread:Can't change priority cause x%x (%d)", priorityError,
                   static_cast<int>(priorityError));
  // A reset asked for after this opening ends the thread before its first wait.
  return !status.linkResetRequest.load();
}

bool SerialLink::ReceiveStep() {
  uint32_t mask = 0;
  CtsEdge edge;
  uint32_t waitError = 0;
  if (PollingPlanned()) {
    waitError = device_.WaitEventUntil(mask, edge, poller_.CoarseWake());
    // The deadline (or near it): the sleep to the window does the rest.
    if (waitError == 0 && mask == 0) return status.keepRunning.load() && CatchEdge();
  } else {
    waitError = device_.WaitEvent(mask, edge);
  }
  status.lastEventTime = clock_.TickMs();
  if (waitError != 0) {
    if (!status.keepRunning.load()) return false;
    // A wait that could not even be issued resets the link; one that was
    // issued but ended badly (the watchdog's kick among them) is skipped.
    if (waitError != serialerr::kWaitBroken && device_.LastFailureStage() != IoStage::kCompletion) {
      journal_.Trace(2, "CommThread:WaitCommEvent failed cause x%x->ResetSerial", waitError);
      status.keepRunning = false;
      status.linkResetRequest = true;
      return false;
    }
    journal_.Trace(3, "CommThread:GetOverlappedResult failed cause x%x", waitError);
    return !status.linkResetRequest.load();
  }
  if (!status.keepRunning.load()) return false;

  const bool edgeWake = (mask & portevent::kCts) != 0;
  if (edgeWake) {
    // The system's report of an edge already caught by polling takes the
    // polled stamp and is not handed on again.
    if (poller_.IsEcho(edge)) {
      journal_.Trace(5, "%s: EVT CTS (already polled)", kThread);
    } else {
      handlers_.OnCtsEdge(edge);
    }
  }

  // Never take more than the receive buffer can hold: what is not read now
  // stays in the driver's queue for the next pass instead of being lost.
  const size_t room = RoomInReceiveBuffer();
  size_t count = 0;
  readCount_ = 0;
  if (mask & portevent::kRxChar) {
    const bool ok = ReadFromComm(readBuffer_, room, count);
    if (ok && count > 0) reads_[readCount_++] = {0, ReadStamp(edgeWake, edge)};
    if (window_.Exists() && handlers_.TimeValid()) {
      journal_.Trace(5, "%s: SET LED ON", kThread);
      window_.StartActivityLed();
    }
    if (!ok) {
      journal_.Trace(2, "%s:ReadFile failed cause %d", kThread, static_cast<int>(lastReadError_));
      return !status.linkResetRequest.load();
    }
  } else if (!(mask & portevent::kCts)) {
    journal_.Trace(3, "%s:Event x%x ??? ", kThread, mask);
  }

  if (count == 0) return SilenceCheck() && !status.linkResetRequest.load();

  if (!status.keepRunning.load()) return false;
  while (count < room) {
    size_t more = 0;
    if (!ReadFromComm(readBuffer_ + count, room - count, more) || more == 0) break;
    reads_[readCount_++] = {count, ReadStamp(edgeWake, edge)};
    count += more;
    journal_.Trace(5, "%s:get %d bytes more total %d", kThread, static_cast<int>(more),
                   static_cast<int>(count));
    if (!status.keepRunning.load()) return false;
  }
  DumpBytes(readBuffer_, count, false);
  journal_.Trace(5, "%s: To HANDLE %d+%d", kThread, static_cast<int>(buffer_.Size()),
                 static_cast<int>(count));
  Decode(count);
  return !status.linkResetRequest.load();
}

// When the bytes of a read arrived is known only within bounds; the stamp
// must not put them in a later second than the one they belong to.
// A read made in a wake-up that also reported a CTS edge takes the edge's
// stamp: its bytes may have come before the edge (a USB adapter hands over
// the tail of a burst and the modem-status change in one packet, and the
// edge is handled first), and a sentence finished by such a read belongs to
// the second before that pulse, not to the one it starts. Any other read
// takes the counter read right after it returned: an upper bound of when
// its bytes arrived. The drain reads of a wake-up follow the same rule.
int64_t SerialLink::ReadStamp(bool edgeWake, const CtsEdge& edge) {
  return edgeWake ? edge.count : clock_.PerformanceCounter();
}

size_t SerialLink::RoomInReceiveBuffer() {
  const size_t held = buffer_.Size();
  if (held == 0) return kReadSize;
  // The NMEA pass never leaves the buffer full, so there is always room; were
  // it ever full, a whole read is taken and the overflow rule applies.
  if (held >= kReadSize) return kReadSize;
  return kReadSize - held;
}

bool SerialLink::Decode(size_t count) {
  const bool tsip = status.linkIsTsip.load();
  const uint32_t now = clock_.TickMs();
  buffer_.Append(readBuffer_, count, std::span<const ReceiveBuffer::Read>(reads_, readCount_));
  bool good = false;
  if (driver_ != nullptr) {
    good = driver_->Decode(buffer_);
  } else {
    buffer_.Clear();  // no port was ever opened: nobody to decode
  }
  if (good) {
    status.decoderFailures = 0;
    lastSuccessTick_ = now;
    if (!tsip) journal_.Trace(5, "%s: NMEA OK", kThread);
    return true;
  }
  const uint32_t elapsed = now - lastSuccessTick_;
  if (status.decoderFailures < kMaxDecoderFailures && elapsed <= kSilenceLimitMs) {
    ++status.decoderFailures;
    return false;
  }
  if (tsip) {
    journal_.Trace(2, "%s:TSIP primitive is false (change GNSS required)", kThread);
  } else {
    journal_.Trace(2, "%s:NMEA parser false (%d/%d) or timeout %d>%d (change GNSS required)",
                   kThread, status.decoderFailures, kMaxDecoderFailures, static_cast<int>(elapsed),
                   static_cast<int>(kSilenceLimitMs));
  }
  status.decoderFailures = 0;
  status.linkResetRequest = true;
  return false;
}

bool SerialLink::PollingPlanned() {
  auto waiting = [this] {
    if (polling_)
      journal_.Trace(3, "%s: PPSCapture: the pulse grid is lost, the edges are waited for",
                     kThread);
    polling_ = false;
    return false;
  };
  if (settings_.PPSCapture.load() != kPpsCapturePoll || pollingFailed_) {
    polling_ = false;
    return false;
  }
  EdgeExpectation next;
  if (!handlers_.ExpectedEdge(next)) return waiting();
  const PortKind kind = device_.Kind();
  if (kind == PortKind::kUsbAdapter) {
    if (!usbSaid_) {
      usbSaid_ = true;
      journal_.Trace(
          2,
          "PPSCapture 1: %s is a USB adapter (%s): its modem status comes in the "
          "adapter's packets and polling gains nothing; the pulse's edges are waited for",
          portPath_.c_str(), device_.KindSource().c_str());
    }
    polling_ = false;
    return false;
  }
  if (kind == PortKind::kUnknown && !unknownKindSaid_) {
    unknownKindSaid_ = true;
    journal_.Trace(2,
                   "PPSCapture 1: the kind of %s is unknown: its pulse is polled as a UART's "
                   "(for a USB adapter polling gains nothing)",
                   portPath_.c_str());
  }
  int64_t windowStart = 0;
  if (!poller_.Plan(next, clock_.PerformanceCounter(), windowStart)) return waiting();
  if (!polling_)
    journal_.Trace(3, "%s: PPSCapture: the pulse grid is known, its edges are polled", kThread);
  polling_ = true;
  return true;
}

bool SerialLink::CatchEdge() {
  const EdgePoller::Result result = poller_.Poll(status.keepRunning);
  const double us = 1000000.0 / static_cast<double>(poller_.Ticks(1000000));
  switch (result.outcome) {
    case EdgePoller::Outcome::kCaught:
      status.lastEventTime = clock_.TickMs();
      journal_.Trace(4, "%s: EVT CTS polled (%d reads, +/-%.1f us)", kThread, result.reads,
                     static_cast<double>(result.edge.halfBracket) * us);
      handlers_.OnCtsEdge(result.edge);
      break;
    case EdgePoller::Outcome::kFirstReadNew:
      journal_.Trace(3, "%s: PPSCapture: the first read already saw the pulse, it is waited for",
                     kThread);
      break;
    case EdgePoller::Outcome::kWideBracket:
      journal_.Trace(3,
                     "%s: PPSCapture: the reads around the pulse were held up (+/-%.0f us), it is "
                     "waited for",
                     kThread, static_cast<double>(result.edge.halfBracket) * us);
      break;
    case EdgePoller::Outcome::kMissed:
      if (!missSaid_) {
        missSaid_ = true;
        journal_.Trace(2,
                       "PPSCapture 1: the pulse did not come within %d us of where its grid "
                       "expects it; such an edge is waited for",
                       static_cast<int>(EdgePoller::kLeadUs));
      }
      break;
    case EdgePoller::Outcome::kStopped:
      return false;
    case EdgePoller::Outcome::kFailed:
      pollingFailed_ = true;
      polling_ = false;
      journal_.Trace(2,
                     "PPSCapture 1: the modem status of %s cannot be polled (cause %d: %s); the "
                     "pulse's edges are waited for",
                     portPath_.c_str(), static_cast<int>(result.error),
                     ErrorText(result.error).c_str());
      break;
  }
  if (!status.keepRunning.load()) return false;
  return SilenceCheck() && !status.linkResetRequest.load();
}

bool SerialLink::SilenceCheck() {
  const uint32_t elapsed = clock_.TickMs() - lastSuccessTick_;
  if (elapsed <= kSilenceLimitMs) return true;
  journal_.Trace(2, "%s:Nothing received within the required time (%d ms)->ResetSerial", kThread,
                 static_cast<int>(elapsed));
  status.linkResetRequest = true;
  return false;
}

void SerialLink::ThreadEnd() {
  status.waitActive = false;
  status.lastEventTime = 0;
  journal_.Trace(3, "%s:(read thread) ended", kThread);
  // Last: CloseSerie may release the link as soon as it sees this.
  status.threadRunning = false;
}

}  // namespace orlix
