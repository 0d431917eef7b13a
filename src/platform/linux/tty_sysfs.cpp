/*
 * Finds which sysfs tty a device number belongs to, and reads a tty's driver name from its sysfs
 * link. TtyWithDevice tries the hint's directory first, then scans every entry of `sysClassTty`,
 * and both paths test a directory with IsTtyWithDevice: it needs a "device" entry and a "dev" file
 * whose MAJOR:MINOR makes `device`.
 */
#include "platform/linux/tty_sysfs.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

namespace orlix {

namespace {

// Whether the tty directory `dir` is the device `device` with a device
// behind it.
bool IsTtyWithDevice(const std::string& dir, dev_t device) {
  struct stat link {};
  // Only the entry's existence matters; lstat does not follow the link, so a dangling one still
  // counts.
  if (lstat((dir + "/device").c_str(), &link) != 0) return false;
  std::ifstream dev(dir + "/dev");
  unsigned major = 0, minor = 0;
  char colon = 0;
  // A "dev" file holding "4:64" parses to major 4 and minor 64; any other separator or a missing
  // number rejects the directory.
  if (!(dev >> major >> colon >> minor) || colon != ':') return false;
  return makedev(major, minor) == device;
}

}  // namespace

std::string TtyDriver(const std::string& ttyName, const std::string& sysClassTty) {
  char target[PATH_MAX];
  const std::string link = sysClassTty + "/" + ttyName + "/device/driver";
  // readlink does not end the text with a NUL, so the length it returns bounds the string; a
  // missing link or an empty target gives "".
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string text(target, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  // A target of "../../bus/usb/drivers/ftdi_sio" gives "ftdi_sio".
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string TtyWithDevice(dev_t device, const std::string& hint, const std::string& sysClassTty) {
  // A hint holding a slash, or "." or "..", could name something outside `sysClassTty`, so it
  // skips the shortcut and falls through to the scan.
  if (!hint.empty() && hint.find('/') == std::string::npos && hint != "." && hint != ".." &&
      IsTtyWithDevice(sysClassTty + "/" + hint, device))
    return hint;
  DIR* dir = opendir(sysClassTty.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The first match in readdir order wins.
    if (IsTtyWithDevice(sysClassTty + "/" + name, device)) {
      found = name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace orlix
