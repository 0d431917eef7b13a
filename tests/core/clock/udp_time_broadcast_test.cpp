// The time broadcast through the host's real UDP socket, sent to loopback
// only.
#include <gtest/gtest.h>

#include <string>

#include "core/clock/time_broadcast.h"
#include "seams/datagram_sender.h"
#include "support/host_support.h"
#include "support/pulse_rig.h"

namespace orlix {
namespace {

TEST(UdpTimeBroadcast, DatagramReceivedOnLoopbackHasExactly29Bytes) {
  test::LoopbackListener listener;
  // A port of 0 would mean the listener has nothing to receive on, so the rest cannot run.
  ASSERT_NE(listener.port(), 0);
  test::PulseRig rig;
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, listener.port()});
  {
    TimeBroadcast broadcast(rig.journal, rig.settings, *sender);
    broadcast.Open();
    EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{"2|---: Broadcast socket created"});
    // The text takes the first, second and fourth fields, giving 2017/01/01; the third field does
    // not appear.
    broadcast.Send(SystemTime{2017, 1, 0, 1, 0, 0, 0, 0});
    EXPECT_TRUE(rig.TakeLines().empty());
  }
  EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{"2|---: Broadcast socket cleaned"});
  const std::string datagram = listener.Receive();
  EXPECT_EQ(datagram, "2017/01/01 00:00:00.000 (UTC)");
  // 23 characters of date and time plus " (UTC)" make 29, so no terminator is sent.
  EXPECT_EQ(datagram.size(), 29u);
}

TEST(UdpTimeBroadcast, SendWithoutSocketReportsAnError) {
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, 9});
  // A nonzero return from Send is the error result; here the sender is used straight after
  // creation, with no Open.
  EXPECT_NE(sender->Send("x", 1), 0u);
}

}  // namespace
}  // namespace orlix
