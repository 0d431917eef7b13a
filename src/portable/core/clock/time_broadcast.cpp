/*
 * Sends each UTC time it is given as a text datagram through a DatagramSender while the Broadcast
 * setting is on, and notes failures in the journal. Send only transmits after Open has made the
 * socket ready; Close also runs at destruction.
 */
#include "core/clock/time_broadcast.h"

#include <cstdio>

namespace orlix {

namespace {
constexpr const char* kThread = "Thread[CRF]";
}  // namespace

TimeBroadcast::TimeBroadcast(Journal& journal, Settings& settings, DatagramSender& sender)
    : journal_(journal), settings_(settings), sender_(sender) {}

TimeBroadcast::~TimeBroadcast() {
  Close();
}

void TimeBroadcast::Open() {
  switch (sender_.Open()) {
    case DatagramSender::OpenResult::kOk: {
      socketReady_ = true;
      // This runs before the settings are read: the line must not depend on
      // a trace level that is not known yet.
      const uint32_t level = settings_.TraceLevel.exchange(2);
      journal_.Trace(2, "---: Broadcast socket created");
      settings_.TraceLevel.store(level);
      break;
    }
    case DatagramSender::OpenResult::kStartupFailed:
      break;
    case DatagramSender::OpenResult::kSocketFailed:
    case DatagramSender::OpenResult::kOptionFailed:
      journal_.Trace(2, "---: Broadcast socket cleaned");
      break;
  }
}

void TimeBroadcast::Close() {
  // The exchange makes Close act once, whether it is called directly or by the destructor.
  if (!socketReady_.exchange(false)) return;
  sender_.Close();
  journal_.Trace(2, "---: Broadcast socket cleaned");
}

void TimeBroadcast::Send(const SystemTime& utc) {
  if (settings_.Broadcast.load() == 0) {
    // The off notice is written only while offNoticePending_ is set, and clearing it keeps later
    // calls quiet.
    if (offNoticePending_) {
      offNoticePending_ = false;
      journal_.Trace(2, "%s: Broascast is not activated", kThread);
    }
    return;
  }

  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d.%3.3d (UTC)", utc.wYear,
                    utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
  // A formatting error gives a negative length: nothing is sent.
  if (length <= 0) return;

  // Without an open socket, the time is only noted in the journal as not broadcast.
  if (socketReady_.load()) {
    const uint32_t error = sender_.Send(text, static_cast<size_t>(length));
    if (error != 0) {
      journal_.Trace(2, "---: SendTo Err %d", static_cast<int>(error));
      journal_.Trace(2, "%s: Failed to broadcast '%s'", kThread, text);
    }
  } else {
    journal_.Trace(2, "%s: Failed to broadcast '%s'", kThread, text);
  }
}

}  // namespace orlix
