// A root run over the service's files becomes the service's user, as chronyd
// does with -u: whoever holds that account owns the settings and journal
// directories, and root must not open files where that user can plant links.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orlix {

// Whose files a root run uses: the one user other than root that owns any of
// `directories` (those missing are passed over). `owner` is set and true
// returned when there is one; false with `problem` set when two users own
// them (the run must not go on); true with `owner` untouched otherwise.
// `group` is the group of that user's directory (used when the password
// database does not know the user).
bool FilesOwner(const std::vector<std::string>& directories, uid_t& owner, gid_t& group,
                std::string& problem);

// Becomes `uid` (its primary group and those /etc/group gives it, dialout
// among them) keeping only CAP_SYS_TIME and CAP_SYS_NICE, and of those only
// what the permitted set holds; every other capability leaves the bounding
// set, and no executed program can gain any (no_new_privs). Must run before
// any thread starts: capabilities belong to a thread. Returns false with
// `problem` when any step fails (the run must not go on); on success
// `report` says who the program now is and what it kept, for the journal.
bool BecomeFilesOwner(uid_t uid, gid_t group, std::string& report, std::string& problem);

// Gives a root-made runtime directory (kRootLockDirectory) to `uid`, made
// first when missing, so that the lock can be taken after the drop as systemd
// gives the service its RuntimeDirectory=. Only a real directory owned by
// root or that user is given; returns false with `problem` otherwise.
bool GiveRuntimeDirectory(const std::string& directory, uid_t uid, gid_t group,
                          std::string& problem);

}  // namespace orlix
