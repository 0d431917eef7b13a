/*
 * Tests SerialLink, which opens and configures a port through a serial device in InitSerie and
 * then starts a receive thread. That thread waits for port events, reads into a ReceiveBuffer,
 * hands each pass to a ReceiveDriver and asks for a link reset when passes keep failing or data
 * stops. ScriptedSerialDevice replays queued events against a VirtualClock, and ManualLinkThreads
 * runs the thread's passes on the test thread through Pump, so journal lines and callbacks come in
 * a fixed order. FakeHandlers plays both the engine callbacks and the decoder, and RecordingWindow
 * keeps what the status window is told. The last test uses real threads instead.
 */
#include "core/serial/serial_link.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/manual_link_threads.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/scripted_serial_device.h"

namespace orlix {
namespace {

using test::ScriptedSerialDevice;
using Event = ScriptedSerialDevice::Event;

// The engine's side and the decoder at once.
class FakeHandlers : public ReceiveHandlers, public ReceiveDriver {
 public:
  std::vector<bool> verdicts;  // what successive decoder passes answer; then `otherwise`
  bool otherwise = true;
  // Atomic because the real-thread test polls it from the test thread while the receive thread
  // decodes.
  std::atomic<int> decodes{0};
  int edges = 0;
  std::vector<CtsEdge> edgeList;
  // One counter per callback, so tests can check that each fired exactly once.
  int opening = 0, opened = 0, closing = 0, starts = 0, resets = 0;
  bool timeValid = false;
  size_t held = 0;   // bytes each pass leaves in the buffer, as an unfinished sentence would
  size_t fresh = 0;  // held bytes that are not new to the decoder
  std::string seen;  // bytes new to the decoder, in order
  std::vector<int64_t> seenStamps;  // the stamp of each of them

  void OnPortOpening(const PortProfile&) override { ++opening; }
  void OnPortOpened(const PortProfile&) override { ++opened; }
  void OnPortClosing() override { ++closing; }
  void OnThreadStart(uint32_t) override { ++starts; }
  ReceiveDriver& DriverFor(const PortProfile&) override { return *this; }
  void OnCtsEdge(const CtsEdge& edge) override {
    ++edges;
    edgeList.push_back(edge);
  }
  // Records the bytes from index fresh onward as new, with their stamps. It then consumes all but
  // the last held bytes, which moves those to the front, and notes how many remain. Example: after
  // Hold(7) and a 25-byte read, the buffer holds 32 bytes: 25 are recorded, 25 consumed, 7 kept.
  bool Decode(ReceiveBuffer& buffer) override {
    for (size_t i = fresh; i < buffer.Size(); ++i) {
      seen.push_back(static_cast<char>(buffer.Data()[i]));
      seenStamps.push_back(buffer.StampAt(i));
    }
    // Consumes nothing when the buffer holds no more than held bytes, which keeps the unsigned
    // subtraction from wrapping.
    buffer.Consume(buffer.Size() > held ? buffer.Size() - held : 0);
    fresh = buffer.Size();
    // Post-increment, so the first pass answers verdicts[0].
    const size_t i = static_cast<size_t>(decodes++);
    return i < verdicts.size() ? verdicts[i] : otherwise;
  }
  void Reset() override { ++resets; }
  bool TimeValid() override { return timeValid; }
};

class RecordingWindow : public StatusWindowLink {
 public:
  bool exists = true;
  std::vector<std::string> features;
  int leds = 0, resets = 0;
  // Defaults to true, so every test sees an existing window.
  bool Exists() override { return exists; }
  void PostGnssUpdate() override {}
  void ResetGnssDisplay() override { ++resets; }
  void ShowFeatureText(const std::string& text) override { features.push_back(text); }
  void ShowLastClockUpdate(const std::string&) override {}
  void StartActivityLed() override { ++leds; }
};

PortProfile Profile(int port, int speed) {
  // Only port and speed are set; parity, stop bits and data bits keep PortProfile's defaults
  // unless a test overrides them.
  PortProfile profile;
  profile.port = port;
  profile.speed = speed;
  return profile;
}

struct LinkRig : test::JournalRig<> {
  ScriptedSerialDevice device{&clock};
  FakeHandlers handlers;
  RecordingWindow window;
  sim::ManualLinkThreads threads;
  // Declared after every object it refers to, so those are built before the link and destroyed
  // after it.
  SerialLink link{device, journal, clock, settings, window, handlers, threads};
  std::vector<std::string> lines;

  LinkRig() {
    // Level 5 lets the level-5 trace lines reach the tap; each stored line is "level message".
    settings.TraceLevel = 5;
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  // Opens with the reset request already taken by the supervisor.
  void Open(int speed = 57600) {
    // A reset request that is still set ends the receive thread at once, as a later test shows, so
    // it is cleared first.
    link.status.linkResetRequest = false;
    ASSERT_EQ(link.InitSerie(Profile(4, speed)), 1);
  }
  // The buffer holds `count` bytes the decoder has already seen and leaves
  // there at each pass.
  void Hold(size_t count) {
    // Fills the buffer with count old bytes at stamp 0 and tells the decoder to leave them at
    // every pass. This stands for an unfinished sentence and shrinks the room left for reads.
    link.Buffer().Clear();
    const std::string old(count, '#');
    link.Buffer().Append(reinterpret_cast<const uint8_t*>(old.data()), old.size(), 0);
    handlers.held = count;
    handlers.fresh = count;
  }
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST(InitSerie, OpensConfiguresAndStartsTheThread) {
  LinkRig rig;
  rig.Open(38400);
  // Port 4 is named COM4 in every line.
  EXPECT_TRUE(rig.Has("5 InitSerie:opening port 4 (COM4) for m400 (TSIP 0)"));
  EXPECT_TRUE(rig.Has("5 InitSerie: Speed is 38400"));
  EXPECT_TRUE(rig.Has("2 COM4 (speed 38400 Pilote m400): open completed successfully"));
  EXPECT_TRUE(rig.Has("3 Thread[CRF]:(read thread) started"));
  EXPECT_EQ(rig.device.applied.speed, 38400);
  EXPECT_TRUE(rig.device.dtr);
  EXPECT_EQ(rig.handlers.opening, 1);
  EXPECT_EQ(rig.handlers.opened, 1);
  EXPECT_EQ(rig.window.features,
            std::vector<std::string>{"Baud Rate: 38400 (checking NMEA messages)"});
  // A second call while open changes nothing.
  EXPECT_EQ(rig.link.InitSerie(Profile(4, 9600)), 1);
  EXPECT_EQ(rig.device.opens, 1);
}

TEST(InitSerie, EachFailureHasItsLineAndLeavesThePortClosed) {
  struct Case {
    int speed;
    uint8_t parity, stopBits;
    int8_t dataBits;
    uint32_t failStep;
    int result;
    const char* line;
  };
  // Each case breaks one setting or makes one device step fail. failStep picks the step, from
  // SetupComm through SetCommTimeouts. The timeout failure is logged at level 3 but still returns
  // 0.
  const Case cases[] = {
      {4800, 0, 0, 8, 0, 0, "2 InitSerie:Invalid Baudrate value 4800"},
      {9600, 5, 0, 8, 0, 0, "2 InitSerie:Invalid Parity value 5"},
      {9600, 0, 3, 8, 0, 0, "2 InitSerie:Invalid Stop bit value 3"},
      {9600, 0, 0, 9, 0, 0, "2 InitSerie:Invalid # bit 9"},
      {9600, 0, 0, 4, 0, 0, "2 InitSerie:Invalid # bit 4"},
      {9600, 0, 0, 8, 1, 0, "2 InitSerie:SetupComm failed on COM4"},
      {9600, 0, 0, 8, 2, 0, "2 InitSerie:Failed to get DCB on COM4"},
      {9600, 0, 0, 8, 3, 0, "2 InitSerie:SetCommState failed cause 87"},
      {9600, 0, 0, 8, 4, 0, "3 InitSerie:SetCommTimeouts failed cause 87"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    PortProfile profile = Profile(4, c.speed);
    profile.parity = c.parity;
    profile.stopBits = c.stopBits;
    profile.dataBits = c.dataBits;
    rig.device.failStep = c.failStep;
    EXPECT_EQ(rig.link.InitSerie(profile), c.result) << c.line;
    EXPECT_TRUE(rig.Has(c.line)) << c.line;
    EXPECT_FALSE(rig.device.IsOpen()) << c.line;
    EXPECT_FALSE(rig.link.status.threadRunning) << c.line;
  }
}

TEST(InitSerie, PortHeldByAnotherProgramIsShownAndPaused) {
  LinkRig rig;
  rig.device.openError = 5;
  // Result 2 marks an open failure. Only error 5 shows the message and pauses 3000 ms.
  EXPECT_EQ(rig.link.InitSerie(Profile(7, 9600)), 2);
  EXPECT_EQ(rig.window.features.back(),
            "The port COM7 can't be opened. It may be used by another software.");
  EXPECT_EQ(rig.threads.slept, 3000u);
  ASSERT_FALSE(rig.lines.empty());
  // rfind at position 0 checks that the last line starts with this prefix, whatever cause text
  // follows.
  EXPECT_EQ(rig.lines.back().rfind("2 InitSerie:Failed to open 'COM7' [cause 5 (", 0), 0u);

  LinkRig quiet;  // any other error: no pause
  quiet.device.openError = 2;
  EXPECT_EQ(quiet.link.InitSerie(Profile(7, 9600)), 2);
  EXPECT_EQ(quiet.threads.slept, 0u);
}

TEST(ReceiveLoop, DrainsFollowingReadsBeforeDecoding) {
  LinkRig rig;
  rig.Open();
  rig.device.readChunk = 10;
  rig.Hold(7);
  // Trace with 10-byte reads: 10, then 10 more for 20, then 5 more for 25, all drained before the
  // single decode pass. "7+25" is the held bytes plus the new ones.
  rig.device.Push({5, portevent::kRxChar, std::string(25, 'a')});
  rig.threads.Pump(rig.link, 1);
  EXPECT_EQ(rig.handlers.seen, std::string(25, 'a'));
  EXPECT_EQ(rig.handlers.decodes, 1);
  EXPECT_TRUE(rig.Has("5 Thread[CRF]:get 10 bytes more total 20"));
  EXPECT_TRUE(rig.Has("5 Thread[CRF]:get 5 bytes more total 25"));
  EXPECT_TRUE(rig.Has("5 Thread[CRF]: To HANDLE 7+25"));
  EXPECT_TRUE(rig.Has("5 Thread[CRF]: NMEA OK"));
}

// A read never takes more than the receive buffer has room for; the rest
// stays in the driver's queue and comes with the next pass, nothing lost.
TEST(ReceiveLoop, ReadsNoMoreThanTheRoomLeftAndLosesNothing) {
  LinkRig rig;
  rig.Open();
  // Room is 1024 minus 1000, so the first read takes 24 bytes.
  rig.Hold(1000);  // 24 bytes of room in the 1024-byte buffer
  std::string burst;
  for (int i = 0; i < 100; ++i) burst.push_back(static_cast<char>('A' + i % 26));
  rig.device.Push({5, portevent::kRxChar, burst});
  rig.threads.Pump(rig.link, 1);
  EXPECT_EQ(rig.handlers.seen, burst.substr(0, 24));
  EXPECT_TRUE(rig.Has("5 Thread[CRF]: To HANDLE 1000+24"));
  // Clears the held bytes and wakes the loop with an empty event, so the 76 bytes still queued are
  // read on the next pass.
  rig.Hold(0);
  rig.device.Push({5, portevent::kRxChar, ""});
  rig.threads.Pump(rig.link, 1);
  // seen accumulates across passes, so the whole burst arriving in order proves no byte was lost.
  EXPECT_EQ(rig.handlers.seen, burst);
}

// The bytes of a wake-up that also reported a CTS edge carry the edge's
// stamp (they may have come before it, in the same USB packet); those of
// any other wake-up the counter right after the read that brought them.
TEST(ReceiveLoop, ReadsAreStampedWithTheirWakeUpsEdgeOrTheCounterAfterTheRead) {
  struct Case {
    const char* name;
    uint32_t mask;
    // The stamp of each of the five bytes, in µs after the wait returned
    // (5 ms after the start); the edge was seen 300 µs before that.
    std::vector<int64_t> stamps;
  };
  const Case cases[] = {
      {"edge", portevent::kCts | portevent::kRxChar, {-300, -300, -300, -300, -300}},
      // Read two bytes at a time, each read taking 7 µs.
      {"plain", portevent::kRxChar, {7, 7, 14, 14, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.Open();
    rig.device.readChunk = 2;
    rig.device.readTakesUs = 7;
    // The event's first field is the wait's delay in ms, so the wait returns 5000 µs after the
    // start.
    const int64_t woken = rig.clock.PerformanceCounter() + 5000;
    Event event{5, c.mask, "abcde", woken - 300};
    event.edgeLevel = 1;
    rig.device.Push(event);
    rig.threads.Pump(rig.link, 1);
    EXPECT_EQ(rig.handlers.seen, "abcde");
    std::vector<int64_t> stamps;
    for (const int64_t stamp : rig.handlers.seenStamps) stamps.push_back(stamp - woken);
    EXPECT_EQ(stamps, c.stamps);
    if (c.mask & portevent::kCts) {
      // The edge reaches the engine whole, before the bytes are decoded.
      ASSERT_EQ(rig.handlers.edgeList.size(), 1u);
      EXPECT_EQ(rig.handlers.edgeList[0].count, woken - 300);
      EXPECT_EQ(rig.handlers.edgeList[0].level, 1);
    }
  }
}

TEST(ReceiveLoop, SixthFailedPassEndsTheLinkFiveDoNot) {
  // With 100 ms between failed passes, the sixth makes six counted failures and 600 ms. Only the
  // count trips the reset; five failures leave the link running.
  for (int failures : {5, 6}) {
    LinkRig rig;
    rig.Open();
    rig.handlers.otherwise = false;
    for (int i = 0; i < failures; ++i) rig.device.Push({100, portevent::kRxChar, "junk"});
    rig.threads.Pump(rig.link, failures);
    EXPECT_EQ(rig.link.status.linkResetRequest.load(), failures == 6) << failures;
    EXPECT_EQ(rig.Has("2 Thread[CRF]:NMEA parser false (5/5) or timeout 600>3000 (change GNSS "
                      "required)"),
              failures == 6);
  }
}

TEST(ReceiveLoop, AFailedPassLongAfterTheLastGoodOneEndsTheLink) {
  LinkRig rig;
  rig.Open();
  // Only 0 of 5 failures are counted; the 3001 ms since the good pass alone exceeds the 3000 ms
  // limit.
  rig.handlers.verdicts = {true, false};
  rig.device.Push({100, portevent::kRxChar, "good"});
  rig.device.Push({3001, portevent::kRxChar, "bad"});
  rig.threads.Pump(rig.link, 2);
  EXPECT_TRUE(rig.link.status.linkResetRequest);
  EXPECT_TRUE(
      rig.Has("2 Thread[CRF]:NMEA parser false (0/5) or timeout 3001>3000 (change GNSS required)"));
}

TEST(ReceiveLoop, PulsesWithoutDataEndTheLinkAfterThreeSeconds) {
  LinkRig rig;
  rig.Open();
  // Four CTS-only events 1000 ms apart, each edge stamped 1000+i. The edges reach the engine, but
  // 4000 ms without data ends the link.
  for (int i = 0; i < 4; ++i) rig.device.Push({1000, portevent::kCts, "", 1000 + i});
  // Asks for ten passes, though the thread ends before using them all.
  rig.threads.Pump(rig.link, 10);
  EXPECT_EQ(rig.handlers.edges, 4);
  EXPECT_TRUE(rig.link.status.linkResetRequest);
  EXPECT_TRUE(
      rig.Has("2 Thread[CRF]:Nothing received within the required time (4000 ms)->ResetSerial"));
  EXPECT_TRUE(rig.Has("3 Thread[CRF]:(read thread) ended"));
  EXPECT_FALSE(rig.link.status.threadRunning);
}

TEST(ReceiveLoop, ResetRequestedBeforeTheStartTestEndsTheThreadAtOnce) {
  LinkRig rig;
  rig.link.status.linkResetRequest = true;  // asked for after this opening
  // The opening still succeeds; only the thread stops at its start.
  ASSERT_EQ(rig.link.InitSerie(Profile(4, 57600)), 1);
  EXPECT_FALSE(rig.link.status.threadRunning);
  EXPECT_TRUE(rig.Has("3 Thread[CRF]:(read thread) ended"));
}

TEST(ReceiveLoop, RefusedPriorityIsJournalledOncePerRun) {
  LinkRig rig;
  rig.threads.priorityError = 1;  // EPERM: no right to a real-time priority
  for (int opening = 0; opening < 3; ++opening) {
    // Each of the three openings hits the same refused priority, yet the journal shows the refusal
    // only once across them while the thread starts every time.
    rig.Open();
    rig.link.CloseSerie();
  }
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                       "2 CommThread:Can't change priority cause x1 (1)"),
            1);
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), "3 Thread[CRF]:(read thread) started"),
            3);
}

TEST(ReceiveLoop, WaitFailureAsksForAReset) {
  LinkRig rig;
  rig.Open();
  // No event mask and error 31 at the default stage, where the wait is issued: reset is asked for
  // and the loop stops.
  rig.device.Push({10, 0, "", 0, 31});
  rig.threads.Pump(rig.link);
  EXPECT_TRUE(rig.Has("2 CommThread:WaitCommEvent failed cause x1f->ResetSerial"));
  EXPECT_TRUE(rig.link.status.linkResetRequest);
  EXPECT_FALSE(rig.link.status.keepRunning);
}

// The journal shows the device's own handle, open or closed.
TEST(InitSerie, HandleLinesShowTheDevicesHandle) {
  LinkRig rig;
  rig.Open();
  // The handle is printed in hex with an x prefix.
  EXPECT_TRUE(rig.Has("5 InitSerie:'COM4' opened handle x1a4"));
  rig.link.InitSerie(Profile(4, 9600));
  EXPECT_TRUE(rig.Has("2 InitSerie:COMM HANDLE NOT NULL (x1a4) when opening COM4"));
  rig.link.CloseSerie();
  EXPECT_TRUE(rig.Has("5 CloseSerie: closing handle x1a4"));
  // A second close logs the handle value the device reports once closed.
  rig.link.CloseSerie();
  EXPECT_TRUE(rig.Has("5 CloseSerie: closing handle xffffffff"));
}

TEST(InitSerie, EventCreationFailuresCloseThePortAndSayWhich) {
  struct Case {
    int failEvent;
    int result;
    const char* line;
  };
  // Events 1 and 2 are made while opening, so their failure closes the port and returns 0. The
  // cause is printed in hex.
  const Case cases[] = {
      {1, 0, "5 InitComm:CreateEvent 1 failed cause x8"},
      {2, 0, "5 InitComm:CreateEvent 2 failed cause x8"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    rig.device.failEvent = c.failEvent;
    rig.link.status.linkResetRequest = false;
    EXPECT_EQ(rig.link.InitSerie(Profile(4, 9600)), c.result) << c.line;
    EXPECT_TRUE(rig.Has(c.line)) << c.line;
    EXPECT_FALSE(rig.device.IsOpen());
    EXPECT_FALSE(rig.link.status.threadRunning);
  }
  // The receive thread's own event: the thread ends at once.
  LinkRig rig;
  // Event 3 belongs to the receive thread, so the opening succeeds but the thread ends at once,
  // logging the cause in decimal.
  rig.device.failEvent = 3;
  rig.link.status.linkResetRequest = false;
  EXPECT_EQ(rig.link.InitSerie(Profile(4, 9600)), 1);
  EXPECT_TRUE(rig.Has("2 Thread[CRF]: CreateEvent failed cause 8"));
  EXPECT_FALSE(rig.link.status.threadRunning);
}

// A wait that could not be issued resets the link; one that failed after
// its wait is skipped with the level-3 line.
TEST(ReceiveLoop, WaitFailureAtCompletionIsSkipped) {
  LinkRig rig;
  rig.Open();
  // Error 31 at the completion stage of the wait logs a level-3 line only; the link keeps running.
  rig.device.Push({10, 0, "", 0, 31, IoStage::kCompletion});
  rig.threads.Pump(rig.link, 1);
  EXPECT_TRUE(rig.Has("3 CommThread:GetOverlappedResult failed cause x1f"));
  EXPECT_FALSE(rig.Has("2 CommThread:WaitCommEvent failed cause x1f->ResetSerial"));
  EXPECT_FALSE(rig.link.status.linkResetRequest);
  EXPECT_TRUE(rig.link.status.keepRunning);
}

TEST(ReceiveLoop, ReadFailuresNameTheFailedStepAndTheCause) {
  struct Case {
    IoStage stage;
    const char* line;
  };
  // Either stage gives a step line with the cause in hex, followed by the thread's line with the
  // same cause in decimal.
  const Case cases[] = {
      {IoStage::kIssue, "2 ReadFromComm:ReadFile failed cause x1e"},
      {IoStage::kCompletion, "2 ReadFromComm:GetOverlappedResult failed cause x1e"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    rig.Open();
    ScriptedSerialDevice::Event event{10, portevent::kRxChar, "x"};
    event.readError = 30;
    event.readStage = c.stage;
    rig.device.Push(event);
    rig.threads.Pump(rig.link, 1);
    EXPECT_TRUE(rig.Has(c.line)) << c.line;
    EXPECT_TRUE(rig.Has("2 Thread[CRF]:ReadFile failed cause 30")) << c.line;
  }
}

TEST(WriteToComm, FailuresNameTheFailedStepAndTheCause) {
  struct Case {
    uint32_t error;
    IoStage stage;
    const char* line;
  };
  // Each case fails one write step; the journal names that step with the cause in hex.
  const Case cases[] = {
      {31, IoStage::kIssue, "2 WriteToComm:WriteFile failed cause x1f"},
      {31, IoStage::kCompletion, "2 WriteToComm:GetOverlappedResult failed cause x1f"},
      {serialerr::kWaitBroken, IoStage::kIssue,
       "2 WriteToComm:WaitForSingleObject failed cause x3e5"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    rig.Open();
    rig.device.writeError = c.error;
    rig.device.writeStage = c.stage;
    rig.device.systemError = 997;  // what the pending write left
    const uint8_t bytes[] = {'$'};
    EXPECT_FALSE(rig.link.WriteToComm(bytes, 1)) << c.line;
    EXPECT_TRUE(rig.Has(c.line)) << c.line;
  }
}

TEST(ReceiveLoop, LedBlinksOnDataWhileTheTimeIsValid) {
  LinkRig rig;
  rig.Open();
  // A data pass blinks the LED only while the decoder reports a valid time, and once per such
  // pass.
  rig.device.Push({10, portevent::kRxChar, "a"});
  rig.threads.Pump(rig.link, 1);
  EXPECT_EQ(rig.window.leds, 0);
  rig.handlers.timeValid = true;
  rig.device.Push({10, portevent::kRxChar, "b"});
  rig.threads.Pump(rig.link, 1);
  EXPECT_EQ(rig.window.leds, 1);
  EXPECT_TRUE(rig.Has("5 Thread[CRF]: SET LED ON"));
}

TEST(LinkWatchdog, SilentPortOrNoGoodDataBreaksTheWait) {
  struct Case {
    uint32_t sinceEventMs, sinceGoodMs;
    const char* line;
  };
  // Inactivity is checked first, so it is reported even when good data is also stale. At exactly
  // 2000 ms nothing happens, so both limits need more than 2000 ms.
  const Case cases[] = {
      {2001, 0, "2 COM inactivity during 2001 ms -> Reset COM port."},
      {2001, 2500, "2 COM inactivity during 2001 ms -> Reset COM port."},
      {500, 2001, "2 No good GNSS during 2001 ms -> Reset COM port."},
      {2000, 2000, nullptr},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    rig.Open();
    // Moves the clock far enough that now minus 2500 ms does not wrap the unsigned tick.
    rig.clock.Advance(10'000'000);
    const uint32_t now = rig.clock.TickMs();
    rig.link.status.lastEventTime = now - c.sinceEventMs;
    rig.lines.clear();
    // The argument is the time of the last good data.
    rig.link.LinkWatchdog(now - c.sinceGoodMs);
    if (c.line == nullptr) {
      EXPECT_TRUE(rig.lines.empty());
      EXPECT_TRUE(rig.link.status.keepRunning);
      continue;
    }
    EXPECT_EQ(rig.lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(rig.link.status.keepRunning);
    EXPECT_TRUE(rig.link.status.linkResetRequest);
    // The watchdog breaks the wait, so the next pass ends the thread.
    rig.threads.Pump(rig.link);  // the broken wait ends the thread
    EXPECT_FALSE(rig.link.status.threadRunning);
  }
}

TEST(DumpBytes, NmeaLinesAndTsipHex) {
  LinkRig rig;
  // Level 6 is needed for dumps; the last check shows level 5 prints nothing.
  rig.settings.TraceLevel = 6;
  const uint8_t nmea[] = {'A', 'B', '\r', '\n'};
  // NMEA text is shown up to its CR LF and followed by an indented empty line.
  rig.link.DumpBytes(nmea, sizeof nmea, false);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"2 Rx: AB", "2     "}));

  rig.lines.clear();
  rig.link.status.linkIsTsip = true;
  std::vector<uint8_t> tsip(18);
  for (size_t i = 0; i < tsip.size(); ++i) tsip[i] = static_cast<uint8_t>(0x10 + i);
  // TSIP bytes print as "HH " sixteen to a line, with indented continuation lines; 18 bytes give
  // 16 and then 2. The true flag marks transmitted bytes.
  rig.link.DumpBytes(tsip.data(), tsip.size(), true);
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{"2 Tx: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ",
                                      "2     20 21 "}));

  rig.lines.clear();
  rig.settings.TraceLevel = 5;
  rig.link.DumpBytes(nmea, sizeof nmea, false);
  EXPECT_TRUE(rig.lines.empty());
}

// Control bytes, escape sequences and bytes above 0x7E from the line are
// shown as "\xHH"; printable text stays as it came.
TEST(DumpBytes, UnprintableBytesAreEscaped) {
  LinkRig rig;
  rig.settings.TraceLevel = 6;
  // The backslash stays as itself and a lone LF is escaped; only the final CR LF ends the line.
  const uint8_t bytes[] = {'$',  'G',  0x1B, '[',  '2', 'J',  0x00, 0x7F,
                           0xFF, '\\', '~',  '\n', 'x', '\r', '\n'};
  rig.link.DumpBytes(bytes, sizeof bytes, false);
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{"2 Rx: $G\\x1B[2J\\x00\\x7F\\xFF\\~\\x0Ax", "2     "}));
}

TEST(WriteToComm, WritesAllAndDumps) {
  LinkRig rig;
  rig.Open();
  const std::string command = "$PMTK605*31\r\n";
  EXPECT_TRUE(
      rig.link.WriteToComm(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
  // All 13 bytes reach the device in one call.
  EXPECT_EQ(rig.device.written, command);
  EXPECT_TRUE(rig.Has("5 WriteToComm:13 bytes written"));
}

// With a real receive thread: closing while it waits on a silent port.
TEST(ReceiveThreadReal, CloseSerieDuringAWaitEndsTheThread) {
  Settings settings;
  sim::VirtualClock clock;
  test::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  ScriptedSerialDevice device;
  FakeHandlers handlers;
  NoStatusWindow window;
  RealLinkThreads threads;
  SerialLink link(device, journal, clock, settings, window, handlers, threads);
  link.status.linkResetRequest = false;
  ASSERT_EQ(link.InitSerie(Profile(3, 9600)), 1);
  // Keeping the six bytes means an empty buffer after the close can only come from CloseSerie
  // clearing it.
  handlers.held = 6;  // the unfinished sentence stays in the buffer
  device.Push({0, portevent::kRxChar, "$GPRMC"});
  while (handlers.decodes.load() == 0) std::this_thread::yield();
  link.CloseSerie();  // the thread is blocked in its next wait
  EXPECT_FALSE(link.status.threadRunning);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(link.Buffer().Size(), 0u) << "the receive buffer is emptied once the thread is gone";
  EXPECT_EQ(handlers.resets, 1) << "and the driver drops what it carried over";
}

}  // namespace
}  // namespace orlix
