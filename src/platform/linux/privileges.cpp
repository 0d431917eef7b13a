/*
 * Turns a root run into a run as the service user who owns the program's files, keeping only
 * CAP_SYS_TIME and CAP_SYS_NICE. FilesOwner finds the single non-root owner of the given
 * directories, and GiveRuntimeDirectory creates or takes over a directory for that user.
 * BecomeFilesOwner then changes identity in a fixed order: bounding set, groups, gid, keep-caps,
 * uid, capability sets, no-new-privs, and a final check. Capabilities go through raw capget and
 * capset with version-3 structures, whose two 32-bit words are joined into 64-bit masks. Every
 * failure returns false with its words in `problem`.
 */
#include "platform/linux/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

#include "seams/error_text.h"

namespace orlix {

namespace {

// What the program keeps: the right to set the clock, and the real-time
// priority of its pulse threads.
constexpr int kKeptCapabilities[] = {CAP_SYS_TIME, CAP_SYS_NICE};
// Index for index the same as kKeptCapabilities; BecomeFilesOwner reads both arrays with one
// index.
constexpr const char* kKeptNames[] = {"CAP_SYS_TIME", "CAP_SYS_NICE"};

bool Kept(int capability) {
  for (int kept : kKeptCapabilities)
    if (kept == capability) return true;
  return false;
}

// The raw system calls, so that the program needs no libcap.
struct CapabilitySets {
  uint64_t effective = 0, permitted = 0, inheritable = 0;
};

bool ReadCapabilities(CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 takes two data entries: entry 0 holds bits 0 to 31 and entry 1 holds bits 32 to 63.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // For example, capability 34 is bit 2 of data[1] and bit 34 of the joined mask.
  sets.effective = data[0].effective | (uint64_t{data[1].effective} << 32);
  sets.permitted = data[0].permitted | (uint64_t{data[1].permitted} << 32);
  sets.inheritable = data[0].inheritable | (uint64_t{data[1].inheritable} << 32);
  return true;
}

bool WriteCapabilities(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = static_cast<uint32_t>(sets.effective);
  data[1].effective = static_cast<uint32_t>(sets.effective >> 32);
  data[0].permitted = static_cast<uint32_t>(sets.permitted);
  data[1].permitted = static_cast<uint32_t>(sets.permitted >> 32);
  data[0].inheritable = static_cast<uint32_t>(sets.inheritable);
  data[1].inheritable = static_cast<uint32_t>(sets.inheritable >> 32);
  return syscall(SYS_capset, &header, data) == 0;
}

std::string Failed(const char* step) {
  return std::string(step) + " failed: " + ErrorText(static_cast<uint32_t>(errno));
}

}  // namespace

bool FilesOwner(const std::vector<std::string>& directories, uid_t& owner, gid_t& group,
                std::string& problem) {
  bool found = false;
  std::string first;
  for (const std::string& directory : directories) {
    struct stat info {};
    // Empty, missing and root-owned entries are passed over; when all are, the result is true with
    // `owner` and `group` untouched.
    if (directory.empty() || lstat(directory.c_str(), &info) != 0 || info.st_uid == 0) continue;
    // Two non-root owners are refused, because a root run can use the files of only one user.
    if (found && info.st_uid != owner) {
      problem = first + " and " + directory + " belong to two different users (uid " +
                std::to_string(owner) + " and " + std::to_string(info.st_uid) +
                "): a run by root uses the files of one service user only";
      return false;
    }
    if (!found) {
      owner = info.st_uid;
      group = info.st_gid;
      first = directory;
      found = true;
    }
  }
  return true;
}

bool GiveRuntimeDirectory(const std::string& directory, uid_t uid, gid_t group,
                          std::string& problem) {
  // An existing directory is accepted; the mode given to mkdir is cut by the umask, which the
  // chmod below makes up for.
  if (mkdir(directory.c_str(), 0750) != 0 && errno != EEXIST) {
    problem = directory + ": " + Failed("mkdir");
    return false;
  }
  // O_NOFOLLOW with O_DIRECTORY refuses a link or a non-directory at the path; fstat, fchown and
  // fchmod then act on the opened directory itself.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem = directory + ": not a directory of its own (" +
              ErrorText(static_cast<uint32_t>(errno)) + ")";
    return false;
  }
  struct stat info {};
  // Only a directory owned by root or by the user is handed over.
  bool ok = fstat(fd, &info) == 0 && (info.st_uid == 0 || info.st_uid == uid);
  if (!ok) {
    problem = directory + ": it belongs to another user";
  } else if ((info.st_uid != uid || info.st_gid != group) && fchown(fd, uid, group) != 0) {
    problem = directory + ": " + Failed("chown");
    ok = false;
  } else if ((info.st_mode & 07777) != 0750 && fchmod(fd, 0750) != 0) {
    problem = directory + ": " + Failed("chmod");
    ok = false;
  }
  close(fd);
  return ok;
}

bool BecomeFilesOwner(uid_t uid, gid_t fallbackGroup, std::string& report, std::string& problem) {
  std::string name = "uid " + std::to_string(uid);
  gid_t gid = fallbackGroup;
  // With no passwd entry, the name is the uid number, the group is fallbackGroup, and setgroups
  // makes that group the only one.
  const passwd* entry = getpwuid(uid);
  std::string login;
  if (entry != nullptr) {
    login = entry->pw_name;
    gid = entry->pw_gid;
    name = login + " (uid " + std::to_string(uid) + ")";
  }

  // The bounding set first: dropping from it needs CAP_SETPCAP, which goes
  // with the change of user.
  for (int capability = 0; capability < 64; ++capability) {
    // Reading fails past the kernel's last capability, which ends the loop.
    if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) < 0) break;  // past the last one
    if (Kept(capability)) continue;
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      problem = Failed("dropping a capability from the bounding set");
      return false;
    }
  }
  // The groups /etc/group gives the user (dialout for the serial ports).
  if (!login.empty() ? initgroups(login.c_str(), gid) != 0 : setgroups(1, &gid) != 0) {
    problem = Failed("initgroups");
    return false;
  }
  if (setresgid(gid, gid, gid) != 0) {
    problem = Failed("setresgid");
    return false;
  }
  // Keep-caps lets the permitted set survive setresuid away from uid 0.
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
    problem = Failed("PR_SET_KEEPCAPS");
    return false;
  }
  if (setresuid(uid, uid, uid) != 0) {
    problem = Failed("setresuid");
    return false;
  }
  CapabilitySets sets;
  if (!ReadCapabilities(sets)) {
    problem = Failed("capget");
    return false;
  }
  CapabilitySets kept;
  std::string keptNames;
  for (size_t i = 0; i < std::size(kKeptCapabilities); ++i) {
    const uint64_t bit = uint64_t{1} << kKeptCapabilities[i];
    // Only capabilities still permitted after the change are kept; the inheritable set is left at
    // zero.
    if ((sets.permitted & bit) == 0) continue;  // not had, not asked for
    kept.permitted |= bit;
    keptNames += (keptNames.empty() ? "" : " ") + std::string(kKeptNames[i]);
  }
  // Effective equals permitted, so the kept rights are in force at once.
  kept.effective = kept.permitted;
  if (!WriteCapabilities(kept)) {
    problem = Failed("capset");
    return false;
  }
  // The result is ignored; keep-caps has no further use once capset has run.
  prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // With no_new_privs, a later exec can gain no privileges from setuid programs or file
  // capabilities.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    problem = Failed("PR_SET_NO_NEW_PRIVS");
    return false;
  }
  // Checked, not assumed: no way back to root.
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || real != uid || effective != uid ||
      saved != uid || setuid(0) == 0) {
    problem = "the change of user did not hold";
    return false;
  }
  std::string groups;
  gid_t list[64];
  // With more than 64 groups, getgroups fails and returns -1, no name is added, and the report
  // says "none".
  const int count = getgroups(64, list);
  for (int i = 0; i < count; ++i) {
    const group* g = getgrgid(list[i]);
    groups += (groups.empty() ? "" : " ") +
              (g != nullptr ? std::string(g->gr_name) : std::to_string(list[i]));
  }
  report = "ORLIX for m410 runs as " + name + ", the owner of its files, groups " +
           (groups.empty() ? std::string("none") : groups) +
           "; rights kept: " + (keptNames.empty() ? std::string("none") : keptNames);
  return true;
}

}  // namespace orlix
