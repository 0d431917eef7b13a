// Announces each second that the pulse handling uses as one UDP datagram of
// 29 ASCII bytes, "2017/01/01 00:00:00.000 (UTC)", so that other machines on
// the local network can learn the GNSS second.
#pragma once

#include <atomic>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "seams/datagram_sender.h"
#include "seams/system_clock.h"

namespace orlix {

class TimeBroadcast {
 public:
  TimeBroadcast(Journal& journal, Settings& settings, DatagramSender& sender);
  ~TimeBroadcast();

  TimeBroadcast(const TimeBroadcast&) = delete;
  TimeBroadcast& operator=(const TimeBroadcast&) = delete;

  // Creates the socket. Call once at start, before any other thread of the
  // program runs: the success line is written at level 2 whatever the trace
  // level, since the settings may not have been read yet.
  void Open();
  // Closes the socket, once the threads that send have stopped. Also run by
  // the destructor, which writes its line: the journal must outlive this.
  void Close();

  // Sends the time of a used pulse, when the Broadcast setting is on. Runs
  // on the receive thread.
  void Send(const SystemTime& utc);

  bool SocketReady() const { return socketReady_.load(); }

 private:
  Journal& journal_;
  Settings& settings_;
  DatagramSender& sender_;
  std::atomic<bool> socketReady_{false};
  bool offNoticePending_ = true;
};

}  // namespace orlix
