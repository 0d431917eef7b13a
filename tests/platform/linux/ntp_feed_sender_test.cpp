/*
 * Checks the two ways LinuxNtpFeedSender hands a time sample to an NTP server: a datagram sent to
 * a chronyd-style Unix socket, and an NTP shared-memory segment written under the count protocol.
 * Each test builds a sample with Sample() and sends it. It then reads the bytes back, with At at
 * fixed offsets on x86_64, or through the library's ChronySockSample and NtpShmTime structs
 * elsewhere. ChronyStandIn plays the receiving socket, and PrivateShmKeys moves segment keys to a
 * per-process range. The tests also show how the sender reacts when the socket or segment is
 * missing, removed, made anew or owned by another user.
 */
#include "platform/linux/ntp_feed_sender_linux.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/host_support.h"

namespace orlix {
namespace {

constexpr int64_t kNs = 1000000000;

// Reads a T at a byte offset through memcpy, so a field at any offset is read without an unaligned
// or type-punned access.
template <typename T>
T At(const unsigned char* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// A sample: the system clock at 2034-01-01 00:00:05.123456789 UTC, GNSS
// time 250 us later.
NtpSample Sample() {
  NtpSample sample;
  sample.systemNs = 2019686405 * kNs + 123456789;
  // The offset is exactly 250000 ns, so the true time's fraction becomes 123706789 ns.
  sample.trueNs = sample.systemNs + 250000;
  sample.leap = 0;
  sample.precision = -20;
  return sample;
}

// A datagram socket where chronyd's would be.
struct ChronyStandIn {
  explicit ChronyStandIn(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed first and at most sun_path minus one bytes are copied, so the path
    // stays terminated; a failed bind leaves bound false for the tests to assert on.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Unlinking the path on destruction is what lets a later send find nothing there and fail with
  // ENOENT.
  ~ChronyStandIn() {
    close(fd);
    unlink(path.c_str());
  }
  ssize_t Receive(unsigned char* buffer, size_t size) {
    // MSG_DONTWAIT makes a missing datagram return -1 at once instead of blocking the test.
    return recv(fd, buffer, size, MSG_DONTWAIT);
  }
  std::string path;
  int fd = -1;
  bool bound = false;
};

TEST(ChronySockFeed, TheDatagramHasChronysLayout) {
  test::TempDir dir;
  ChronyStandIn chrony(dir.File("feed.sock"));
  ASSERT_TRUE(chrony.bound);
  LinuxNtpFeedSender sender;
  ASSERT_TRUE(sender.SendToChronySocket(chrony.path, Sample()).Ok());
  unsigned char bytes[256];
  const ssize_t got = chrony.Receive(bytes, sizeof bytes);
#if defined(__x86_64__)
  // struct timeval (64-bit seconds and microseconds), a double, four ints.
  ASSERT_EQ(got, 40);
  EXPECT_EQ(At<int64_t>(bytes, 0), 2019686405);
  EXPECT_EQ(At<int64_t>(bytes, 8), 123456);
  // The timeval keeps 123456 us and drops 789 ns, so the offset is measured from it: .123706789
  // minus .123456 gives 250.789e-6 s, not a plain 250 us.
  EXPECT_NEAR(At<double>(bytes, 16), 250.789e-6, 1e-12);
  EXPECT_EQ(At<int32_t>(bytes, 24), 0);  // pulse: the whole time is known
  EXPECT_EQ(At<int32_t>(bytes, 28), 0);  // leap
  EXPECT_EQ(At<int32_t>(bytes, 36), 0x534f434b);
#else
  // Elsewhere the size and fields are checked through the library's own struct instead of fixed
  // offsets.
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(ChronySockSample)));
  ChronySockSample sample;
  std::memcpy(&sample, bytes, sizeof sample);
  EXPECT_EQ(sample.tv.tv_sec, 2019686405);
  EXPECT_EQ(sample.tv.tv_usec, 123456);
  EXPECT_NEAR(sample.offset, 250.789e-6, 1e-12);
  EXPECT_EQ(sample.magic, 0x534f434b);
#endif
}

TEST(ChronySockFeed, AMissingSocketFailsAndIsFoundAgainLater) {
  test::TempDir dir;
  const std::string path = dir.File("feed.sock");
  LinuxNtpFeedSender sender;
  // Before any socket exists, the send fails with the system's ENOENT.
  EXPECT_EQ(sender.SendToChronySocket(path, Sample()).error, static_cast<uint32_t>(ENOENT));
  {
    ChronyStandIn chrony(path);
    ASSERT_TRUE(chrony.bound);
    EXPECT_TRUE(sender.SendToChronySocket(path, Sample()).Ok());
  }
  // Removed while the program runs, then made anew.
  EXPECT_EQ(sender.SendToChronySocket(path, Sample()).error, static_cast<uint32_t>(ENOENT));
  ChronyStandIn again(path);
  // A socket bound again at the same path is reached by the very next send, and its datagram
  // arrives.
  EXPECT_TRUE(sender.SendToChronySocket(path, Sample()).Ok());
  unsigned char bytes[64];
  EXPECT_GT(again.Receive(bytes, sizeof bytes), 0);
}

// Segments of keys no NTP server reads, removed afterwards.
struct PrivateShmKeys {
  // Each process takes four consecutive keys, base to base+3, placed by its pid's low 12 bits
  // times four, so runs whose pids differ in those bits use separate segments.
  PrivateShmKeys() : base(0x4f520000 + (getpid() & 0xfff) * 4) {}
  ~PrivateShmKeys() {
    for (int unit = 0; unit < 4; ++unit) {
      // Size 0 only looks up an existing segment without making one; IPC_RMID then removes what
      // the sender made.
      const int id = shmget(base + unit, 0, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
  }
  int32_t base;
};

TEST(NtpShmFeed, TheSegmentHasTheNtpShmLayoutAndTheCountProtocol) {
  PrivateShmKeys keys;
  LinuxNtpFeedSender sender(keys.base);
  ASSERT_TRUE(sender.WriteShmUnit(2, Sample()).Ok());
  const int id = shmget(keys.base + 2, 0, 0);
  ASSERT_GE(id, 0);
  shmid_ds about{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &about), 0);
  // Units 2 and 3 are made readable and writable by everyone, and are owned by the effective user.
  EXPECT_EQ(about.shm_perm.mode & 0777, 0666u);
  EXPECT_EQ(about.shm_perm.uid, geteuid());
  void* attached = shmat(id, nullptr, 0);
  ASSERT_NE(attached, reinterpret_cast<void*>(-1));
#if defined(__x86_64__)
  const auto* bytes = static_cast<const unsigned char*>(attached);
  EXPECT_EQ(about.shm_segsz, 96u);
  EXPECT_EQ(At<int32_t>(bytes, 0), 1);             // mode
  EXPECT_EQ(At<int32_t>(bytes, 4), 2);             // count: once before, once after
  EXPECT_EQ(At<int64_t>(bytes, 8), 2019686405);    // clockTimeStampSec (GNSS)
  // The microsecond fields are the nanosecond parts truncated: 123706789 ns gives 123706 us, and
  // 123456789 ns gives 123456 us.
  EXPECT_EQ(At<int32_t>(bytes, 16), 123706);       // clockTimeStampUSec
  EXPECT_EQ(At<int64_t>(bytes, 24), 2019686405);   // receiveTimeStampSec (system)
  EXPECT_EQ(At<int32_t>(bytes, 32), 123456);       // receiveTimeStampUSec
  EXPECT_EQ(At<int32_t>(bytes, 36), 0);            // leap
  EXPECT_EQ(At<int32_t>(bytes, 40), -20);          // precision
  EXPECT_EQ(At<int32_t>(bytes, 48), 1);            // valid
  EXPECT_EQ(At<uint32_t>(bytes, 52), 123706789u);  // clockTimeStampNSec
  EXPECT_EQ(At<uint32_t>(bytes, 56), 123456789u);  // receiveTimeStampNSec
#endif
  auto* shm = static_cast<NtpShmTime*>(attached);
  EXPECT_EQ(shm->clockTimeStampSec, 2019686405);
  EXPECT_EQ(shm->receiveTimeStampNSec, 123456789u);
  // The next pulse counts on; a reader that cleared valid finds it raised.
  shm->valid = 0;
  shmdt(attached);
  NtpSample next = Sample();
  next.systemNs += kNs;
  next.trueNs += kNs;
  ASSERT_TRUE(sender.WriteShmUnit(2, next).Ok());
  attached = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(attached, reinterpret_cast<void*>(-1));
  shm = static_cast<NtpShmTime*>(attached);
  // The count goes from 2 to 4, because the second write adds one before and one after on the same
  // segment.
  EXPECT_EQ(shm->count, 4);
  EXPECT_EQ(shm->valid, 1);
  EXPECT_EQ(shm->receiveTimeStampSec, 2019686406);
  shmdt(attached);
}

TEST(NtpShmFeed, RootsUnitsAreRootsWithMode0600) {
  PrivateShmKeys keys;
  LinuxNtpFeedSender sender(keys.base);
  const FeedResult result = sender.WriteShmUnit(0, Sample());
  if (geteuid() != 0) {
    EXPECT_EQ(result.error, static_cast<uint32_t>(EPERM));
    EXPECT_EQ(result.detail, "units 0 and 1 are root's, this program runs as uid " +
                                 std::to_string(geteuid()) + ": use unit 2 or 3");
    // A refused root unit leaves no segment behind.
    EXPECT_LT(shmget(keys.base, 0, 0), 0);
    return;
  }
  ASSERT_TRUE(result.Ok());
  shmid_ds about{};
  ASSERT_EQ(shmctl(shmget(keys.base, 0, 0), IPC_STAT, &about), 0);
  EXPECT_EQ(about.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(about.shm_perm.uid, 0u);

  // Unit 1 made beforehand by another user: not trusted.
  const int id = shmget(keys.base + 1, sizeof(NtpShmTime), IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  about = shmid_ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &about), 0);
  // IPC_SET gives the segment to uid 65534, so its mode is right but its owner is not root, and
  // the sender must refuse it.
  about.shm_perm.uid = 65534;
  ASSERT_EQ(shmctl(id, IPC_SET, &about), 0);
  const FeedResult refused = sender.WriteShmUnit(1, Sample());
  EXPECT_EQ(refused.error, static_cast<uint32_t>(EACCES));
  EXPECT_EQ(refused.detail, "the segment is uid 65534's with mode 600, not root's 0600");
}

TEST(NtpShmFeed, ASegmentMadeAnewByTheServerIsFollowed) {
  PrivateShmKeys keys;
  LinuxNtpFeedSender sender(keys.base);
  ASSERT_TRUE(sender.WriteShmUnit(3, Sample()).Ok());
  // The server removes it and makes another (a restart).
  ASSERT_EQ(shmctl(shmget(keys.base + 3, 0, 0), IPC_RMID, nullptr), 0);
  // Made anew with the same key, this segment has a fresh id and a count of 0.
  const int id = shmget(keys.base + 3, sizeof(NtpShmTime), IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(sender.WriteShmUnit(3, Sample()).Ok());
  void* attached = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(attached, reinterpret_cast<void*>(-1));
  EXPECT_EQ(static_cast<const NtpShmTime*>(attached)->valid, 1);
  // A count of 2 and a valid flag of 1 on the new id show that the sender attached to the
  // replacement and did not write to the removed segment.
  EXPECT_EQ(static_cast<const NtpShmTime*>(attached)->count, 2);
  shmdt(attached);
}

}  // namespace
}  // namespace orlix
