/*
 * Runs the Windows NTP shared-memory feed against a simulated receiver and checks what another
 * process would read back. ReadBackSender sits between the simulation and Win32NtpFeedSender: it
 * forwards each write, opens the named mapping the way an outside reader would, copies the fields
 * at fixed byte offsets into a Read snapshot, then clears the valid flag as the reader does. The
 * first test checks every snapshot against the sample that produced it and checks that the pulses
 * come one per receiver second. The second test checks that the chrony socket path reports that it
 * is not supported.
 */
#include "platform/win32/ntp_feed_sender_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"

namespace orlix {
namespace {

// Nanoseconds per second, used to join the seconds and nanoseconds fields before comparing them.
constexpr int64_t kNs = 1000000000;

template <typename T>
T At(const unsigned char* bytes, size_t offset) {
  // memcpy reads a value from any byte offset without alignment or aliasing trouble. The offset is
  // unchecked: callers keep offset + sizeof(T) within the 96 mapped bytes, and the largest used is
  // 56 + 4 = 60.
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// What ntpd reads: the mapping opened by its name, as another process would.
struct ReaderView {
  explicit ReaderView(const std::string& name) {
    // Opens with write access too, because the test clears the valid flag through this view. On
    // failure mapping and bytes stay null.
    mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping != nullptr) {
      bytes = static_cast<unsigned char*>(
          MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 96));
    }
  }
  // Unmaps the view before closing the mapping handle; each step runs only if that resource was
  // obtained.
  ~ReaderView() {
    if (bytes != nullptr) UnmapViewOfFile(bytes);
    if (mapping != nullptr) CloseHandle(mapping);
  }
  HANDLE mapping = nullptr;
  unsigned char* bytes = nullptr;
};

// Forwards to the Windows backend and reads the mapping back after each
// write, as the server would.
class ReadBackSender : public NtpFeedSender {
 public:
  // One read-back snapshot, kept together with the sample that was written so the two can be
  // compared.
  struct Read {
    NtpSample sample;
    int32_t mode, count, clockUSec, receiveUSec, leap, precision, valid;
    int64_t clockSec, receiveSec;
    uint32_t clockNSec, receiveNSec;
  };
  explicit ReadBackSender(Win32NtpFeedSender& backend) : backend_(backend) {}
  // Chrony socket requests pass through unchanged and are not read back.
  FeedResult SendToChronySocket(const std::string& path, const NtpSample& sample) override {
    return backend_.SendToChronySocket(path, sample);
  }
  FeedResult WriteShmUnit(int unit, const NtpSample& sample) override {
    const FeedResult result = backend_.WriteShmUnit(unit, sample);
    // The view is opened after the write, so it sees what the backend has just stored.
    ReaderView view(backend_.NameOf(unit));
    // A failed write or an unopenable mapping is returned without a record, so reads holds only
    // successful writes that were visible.
    if (!result.Ok() || view.bytes == nullptr) return result;
    const unsigned char* b = view.bytes;
    // The initializer fills the Read fields in declaration order: mode@0, count@4, clockUSec@16,
    // receiveUSec@32, leap@36, precision@40, valid@48, clockSec@8, receiveSec@24, clockNSec@52,
    // receiveNSec@56.
    reads.push_back(Read{sample, At<int32_t>(b, 0), At<int32_t>(b, 4), At<int32_t>(b, 16),
                         At<int32_t>(b, 32), At<int32_t>(b, 36), At<int32_t>(b, 40),
                         At<int32_t>(b, 48), At<int64_t>(b, 8), At<int64_t>(b, 24),
                         At<uint32_t>(b, 52), At<uint32_t>(b, 56)});
    // The reader takes the sample and clears the flag.
    view.bytes[48] = 0;
    return result;
  }
  // Grows by one for each successful, visible write.
  std::vector<Read> reads;

 private:
  // Held by reference, so the backend must outlive this sender.
  Win32NtpFeedSender& backend_;
};

TEST(Win32NtpShmFeed, TheNamedMappingIsMadeWithNtpdsLayoutAndFilledAtEachPulse) {
  Win32NtpFeedSender backend;
  EXPECT_EQ(backend.NameOf(2), "Global\\NTP2");
  ReadBackSender sender(backend);
  sim::SimulationConfig config;
  config.settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"COMPort\"=dword:00000003\n\"NtpShmUnit\"=dword:00000002\n";
  // The simulation keeps a pointer to sender, which is declared earlier and so is destroyed after
  // the simulation.
  config.ntpFeeds = &sender;
  sim::Simulation simulation(config);
  simulation.RunFor(60 * 1000000);
  // The run must yield at least 30 writes.
  ASSERT_GE(sender.reads.size(), 30u);
  // Starts at 0, so the first snapshot must show count 2, then 4, 6 and so on.
  int32_t count = 0;
  for (const ReadBackSender::Read& read : sender.reads) {
    SCOPED_TRACE(read.clockSec);
    EXPECT_EQ(read.mode, 1);
    EXPECT_EQ(read.count, count + 2);  // counted before and after the write
    count = read.count;
    EXPECT_EQ(read.valid, 1);
    // For example, clockSec 5 and clockNSec 250000000 join to 5250000000 ns, which must equal
    // trueNs.
    EXPECT_EQ(read.clockSec * kNs + read.clockNSec, read.sample.trueNs);
    // The microsecond field truncates: 250000000 / 1000 = 250000.
    EXPECT_EQ(read.clockUSec, static_cast<int32_t>(read.clockNSec / 1000));
    EXPECT_EQ(read.receiveSec * kNs + read.receiveNSec, read.sample.systemNs);
    EXPECT_EQ(read.receiveUSec, static_cast<int32_t>(read.receiveNSec / 1000));
    EXPECT_EQ(read.leap, 0);
    EXPECT_EQ(read.precision, -20);
    // The simulated PC clock runs 1 s ahead of the receiver.
    EXPECT_EQ(read.sample.trueNs - read.sample.systemNs, -kNs);
  }
  // Consecutive seconds of the receiver.
  EXPECT_EQ(sender.reads.back().clockSec - sender.reads.front().clockSec,
            static_cast<int64_t>(sender.reads.size()) - 1);
  // The simulated clock records no settings during this run.
  EXPECT_TRUE(simulation.clock.Settings().empty());
}

TEST(Win32NtpShmFeed, ChronydsSocketIsNotAvailable) {
  Win32NtpFeedSender backend;
  const FeedResult result = backend.SendToChronySocket("C:\\chrony.sock", NtpSample{});
  // The result carries Win32's ERROR_NOT_SUPPORTED as its error number.
  EXPECT_EQ(result.error, static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(result.detail, "chronyd's SOCK reference clock exists on Linux only");
}

}  // namespace
}  // namespace orlix
