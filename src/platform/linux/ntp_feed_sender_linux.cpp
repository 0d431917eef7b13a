#include "platform/linux/ntp_feed_sender_linux.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orlix {

namespace {

// The reader is another process: a full hardware barrier between the count
// and the fields, on every processor this runs on.
inline void Barrier() {
  __sync_synchronize();
}

}  // namespace

FeedResult LinuxNtpFeedSender::SendToChronySocket(const std::string& path,
                                                  const NtpSample& sample) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return {ENAMETOOLONG, ""};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (socket_ < 0) {
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return {static_cast<uint32_t>(errno), ""};
  }
  const SecondsAndNs system = SplitNs(sample.systemNs);
  ChronySockSample datagram{};
  datagram.tv.tv_sec = static_cast<time_t>(system.seconds);
  datagram.tv.tv_usec = static_cast<suseconds_t>(system.ns / 1000);
  // Against the system clock as sent (whole microseconds), so that the
  // nanoseconds cut from the time are not lost.
  const int64_t sentNs = JoinNs(system.seconds, system.ns / 1000 * 1000);
  datagram.offset = static_cast<double>(sample.trueNs - sentNs) / 1e9;
  datagram.pulse = 0;
  datagram.leap = sample.leap;
  datagram.magic = kChronySockMagic;
  // Not connected: a socket that chronyd makes anew after a restart is
  // found at the next pulse.
  const ssize_t sent = sendto(socket_, &datagram, sizeof datagram, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0) return {static_cast<uint32_t>(errno), ""};
  return {};
}

FeedResult LinuxNtpFeedSender::Attach(int unit, NtpShmTime*& segment) {
  const key_t key = static_cast<key_t>(keyBase_ + unit);
  const auto known = segments_.find(unit);
  if (known != segments_.end()) {
    // The server may have removed the segment and made another (a
    // restart): the one held is then written in vain.
    if (shmget(key, 0, 0) == known->second.id) {
      segment = known->second.segment;
      return {};
    }
    shmdt(known->second.segment);
    segments_.erase(known);
  }
  const bool privileged = unit < 2;
  if (privileged && geteuid() != 0) {
    char detail[128];
    std::snprintf(detail, sizeof detail,
                  "units 0 and 1 are root's, this program runs as uid %u: use unit 2 or 3",
                  static_cast<unsigned>(geteuid()));
    return {EPERM, detail};
  }
  const int mode = ModeOfUnit(unit);
  int id = shmget(key, sizeof(NtpShmTime), IPC_CREAT | IPC_EXCL | mode);
  if (id < 0 && errno == EEXIST) id = shmget(key, sizeof(NtpShmTime), 0);
  if (id < 0) return {static_cast<uint32_t>(errno), ""};
  shmid_ds about{};
  if (shmctl(id, IPC_STAT, &about) != 0) {
    const int error = errno;
    if (error != EACCES) return {static_cast<uint32_t>(error), ""};
    char detail[128];
    std::snprintf(detail, sizeof detail, "the segment is another user's, not open to uid %u",
                  static_cast<unsigned>(geteuid()));
    return {EACCES, detail};
  }
  if (privileged && (about.shm_perm.uid != 0 || (about.shm_perm.mode & 0777) != 0600)) {
    // Someone else made it: what a server trusts as root's would not be.
    char detail[128];
    std::snprintf(detail, sizeof detail, "the segment is uid %u's with mode %03o, not root's 0600",
                  static_cast<unsigned>(about.shm_perm.uid),
                  static_cast<unsigned>(about.shm_perm.mode & 0777));
    return {EACCES, detail};
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    if (error == EACCES) {
      char detail[128];
      std::snprintf(detail, sizeof detail,
                    "the segment is uid %u's with mode %03o, this program runs as uid %u",
                    static_cast<unsigned>(about.shm_perm.uid),
                    static_cast<unsigned>(about.shm_perm.mode & 0777),
                    static_cast<unsigned>(geteuid()));
      return {EACCES, detail};
    }
    return {static_cast<uint32_t>(error), ""};
  }
  segment = static_cast<NtpShmTime*>(address);
  segments_[unit] = Attached{id, segment};
  return {};
}

FeedResult LinuxNtpFeedSender::WriteShmUnit(int unit, const NtpSample& sample) {
  if (unit < 0 || unit > 3) return {EINVAL, ""};
  NtpShmTime* segment = nullptr;
  const FeedResult attached = Attach(unit, segment);
  if (!attached.Ok()) return attached;

  WriteShmSample(*segment, sample, Barrier);
  return {};
}

void LinuxNtpFeedSender::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  for (const auto& [unit, attached] : segments_) shmdt(attached.segment);
  segments_.clear();
}

}  // namespace orlix
