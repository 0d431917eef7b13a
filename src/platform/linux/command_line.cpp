/*
 * Turns the Linux program's argv into an Options record and prints the help and version texts.
 * ParseOptions first fills in the default settings and journal paths. It then walks the arguments
 * left to right, so a later option overwrites an earlier one, and takes a value from the next
 * argument where an option needs one. It checks the combinations of options only after the loop. A
 * false return tells the caller to stop with exitCode: 0 after help or version, 2 for any bad
 * option.
 */
#include "platform/linux/command_line.h"

#include <cerrno>
#include <cstdlib>

#include "core/app/version.h"
#include "core/settings/setting_table.h"
#include "platform/linux/paths.h"

namespace orlix {

// The two %s slots take the default settings path and journal directory from paths.h at the time
// of printing. Every other line is fixed text, so a literal percent sign added to it would need
// doubling.
void PrintHelp(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: orlix [OPTION]...\n"
      "Keeps this computer's clock on GNSS time: a receiver on a serial port sends NMEA\n"
      "0183 sentences or Trimble TSIP reports, and a pulse per second on CTS.\n"
      "\n"
      "Options:\n"
      "  --simulate          run on the built-in simulated receiver (on port 3) with a\n"
      "                      simulated system clock and a simulated time configuration\n"
      "                      (fixed zone UTC+1, no NTP client): nothing touches the\n"
      "                      host's clock; settings are kept in memory\n"
      "  --no-gui            no status view (and no confirmation at start): the journal\n"
      "                      lines also go to standard error\n"
      "  --fast              with --simulate: virtual time runs as fast as the machine\n"
      "                      allows (default run length then 120 s of program time)\n"
      "  --host-clock US     with --simulate (implied): the simulated receiver's true\n"
      "                      time is this machine's clock plus US microseconds (e.g.\n"
      "                      250 or -1500), its pulses come at the whole seconds of\n"
      "                      that time; the program reads the host's clock and never\n"
      "                      writes it. For trying the NTP feeds (ChronySocket,\n"
      "                      NtpShmUnit) without a receiver: the server finds US.\n"
      "  --for SECONDS       stop after that much program time\n"
      "  --service           run as the systemd service (implies --no-gui; reports\n"
      "                      readiness to systemd; the lock goes into $RUNTIME_DIRECTORY)\n"
      "  --settings FILE     settings file (default %s;\n"
      "                      root: /var/lib/orlix/orlix.reg; or ORLIX_SETTINGS)\n"
      "  --journal-dir DIR   journal directory (default %s;\n"
      "                      root: /var/log/orlix; or ORLIX_JOURNAL_DIR)\n"
      "  --port PATH         the receiver's port by its path for this run, as the\n"
      "                      PortDevice setting (not written to the settings file)\n"
      "  --list-ports        print the serial ports, one a line: the device, its\n"
      "                      stable name (/dev/serial/by-id/..., else by-path, else\n"
      "                      the device) and its driver (- when unknown), separated\n"
      "                      by tabs; exit 0 (no line when there is no port)\n"
      "  --version           print the product, file and product versions and exit\n"
      "  --help              print this help and exit\n"
      "\n"
      "Settings file: the Windows registry export format (.reg), key\n"
      "  [HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX], values COMPort, PortDevice (the\n"
      "  port by its path, e.g. /dev/serial/by-id/...: it wins over COMPort; empty, the\n"
      "  default: COMPort chooses; Linux only), TraceLevel (journal detail, default 2),\n"
      "  JournalMaxSize (KiB), PPSaccuracy (us, 1 to 100000,\n"
      "  default 1000), PPSrebound (us, 0 to 400000, default 10000), PPSEdge (the\n"
      "  edge that starts the second: 0 rising; 1 falling for inverted pulses; 2\n"
      "  both; 3 auto, the default: the program learns which edge starts the second:\n"
      "  the one that ends the longer level, which must last at least 550 ms; pulses\n"
      "  from 10 us to 450 ms wide synchronise in either polarity; pulses wider than\n"
      "  450 ms need 0 (rising) or 1 (falling)), PPSOffset (ns from the true start of\n"
      "  the second to the edge as the PC sees it, for the delay of the cable or\n"
      "  adapter; signed, within +-100000000, default 0), Discipline (0: step the\n"
      "  clock at most every 15 s, the default; 1: after the first setting steer its\n"
      "  rate, stepping only when it is 128 ms off or after a long loss of pulses),\n"
      "  PPSCapture (0: stamp the edge when the line's change is reported, the\n"
      "  default; 1: poll the line from 1 ms before to 1 ms after the expected edge,\n"
      "  for a UART; a USB adapter falls back to the wait),\n"
      "  PowerLatency (0: the system's power management, the default; 1: hold\n"
      "  /dev/cpu_dma_latency at 0 while running, at a cost in power),\n"
      "  Broadcast (UDP port 8585), W32Time (1: stand aside while an NTP client keeps\n"
      "  the clock), NmeaCompat (0: NMEA 4.10 forms only, the default; 1: also RMC\n"
      "  times without decimals, GSV without the signal identifier, talkers BD, QZ,\n"
      "  GQ, GI), ReceiverProtocol (the profiles probed: auto, the default, NMEA at\n"
      "  five speeds then Trimble TSIP at 9600 8-O-1 and 115200; NMEA; TSIP), the NTP\n"
      "  feeds ChronySocket (path of chronyd's SOCK reference clock; empty: off),\n"
      "  NtpShmUnit (NTP shared-memory unit written at each pulse: -1 off, the\n"
      "  default; 0 and 1 root's, 2 and 3 anyone's) and FeedAndSet (0: while a feed\n"
      "  is on the fed server keeps the clock, the default; 1: also set it),\n"
      "  MetricsFile (a Prometheus text file written every 10 s; empty: off, the\n"
      "  default), and the confirmed reference Bias, Daylight, ReferenceTZ, NewConfiguration. "
      "While\n"
      "  it steers, the program keeps SteeringRate (the adjtimex frequency found)\n"
      "  and SteeringMark (the band it set) there, not settings: the found one is\n"
      "  put back at every stop, and at the next start after a crash.\n"
      "\n"
      "Journal: ORLIX.txt, rotated to ORLIX.old.txt, in the journal directory.\n"
      "\n"
      "Port numbers (COMPort) and devices:\n"
      "   1..16  /dev/ttyS0..15     17..48  /dev/ttyUSB0..31\n"
      "  49..64  /dev/ttyACM0..15   65..72  /dev/ttyAMA0..7\n"
      "  ORLIX_PORT_MAP=\"5=/dev/serial/by-id/...,9=/dev/pts/3\" adds or replaces entries\n"
      "  (PORT 1 to 999; an entry that is not PORT=DEVICE is ignored and journalled).\n"
      "  PortDevice or --port wins over the number: the port then goes by its\n"
      "  device's number above, or 256 while COMPort is 0.\n"
      "  Opening a port needs membership of its group (usually dialout).\n"
      "\n"
      "Status view keys: p port, r refresh ports, j journal ($PAGER), o options (the\n"
      "  settings above but the port and the reference, written to the settings file;\n"
      "  Enter applies, Esc leaves), w time-service check, s start with the system,\n"
      "  a About, q quit.\n"
      "\n"
      "Signals: SIGHUP (systemctl reload orlix) reads the settings again and applies\n"
      "  them as a start would, with one journal line naming what changed; SIGINT\n"
      "  and SIGTERM stop the program.\n"
      "\n"
      "Exit status: 0 after a normal run, 1 when the program could not run (no place\n"
      "for its lock, another instance, files it must not use; the cause is on standard\n"
      "error) or the service could not start, 2 for a bad option.\n",
      DefaultSettingsPath().c_str(), DefaultJournalDirectory().c_str());
}

bool ParseOptions(int argc, char** argv, Options& options, int& exitCode, std::FILE* out,
                  std::FILE* err) {
  // Defaults are set before parsing so that --settings and --journal-dir simply overwrite them.
  // Without either option the returned Options still carry both paths.
  options.settingsPath = DefaultSettingsPath();
  options.journalDirectory = DefaultJournalDirectory();
  // Set to 2 up front so that each early false return below reports a bad option without setting
  // it again. Only help, version and full success change it to 0.
  exitCode = 2;  // for every bad option below
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and advances i past it, so the loop never
    // reads it again as an option. At the end of argv it prints the error and returns false. The
    // value is taken as it is even when it starts with '-': for example, --settings --fast stores
    // "--fast" as the path.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(err, "orlix: option '%s' needs a value (try --help)\n", arg.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    // Help and version end parsing at once, so no argument after them is read, not even an invalid
    // one.
    if (arg == "--help" || arg == "-h") {
      PrintHelp(out);
      exitCode = 0;
      return false;
    } else if (arg == "--version") {
      std::fprintf(out, "%s Version %s Product %s\n%s\n", version::kProductName,
                   version::kFileVersion, version::kProductVersion, version::kVersionLine);
      exitCode = 0;
      return false;
    } else if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg == "--no-gui") {
      options.noGui = true;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--service") {
      // --service implies --no-gui, and no option sets noGui back to false, so the order of the
      // two does not matter.
      options.service = true;
      options.noGui = true;
    } else if (arg == "--for") {
      if (!value(text)) return false;
      // strtod with an end pointer and errno catches each kind of bad number. Overflow sets errno,
      // no digits leaves end at the start, and trailing text such as "10s" leaves *end not at the
      // terminating NUL.
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(text.c_str(), &end);
      // !(seconds > 0) rejects zero, negatives and NaN alike, since every comparison with NaN is
      // false. The upper bound, 1e7 seconds, is about 116 days.
      if (errno != 0 || end == text.c_str() || *end != '\0' || !(seconds > 0) || seconds > 1e7) {
        std::fprintf(err, "orlix: --for needs a positive number of seconds, not '%s'\n",
                     text.c_str());
        return false;
      }
      options.forSeconds = seconds;
    } else if (arg == "--host-clock") {
      if (!value(text)) return false;
      char* end = nullptr;
      errno = 0;
      // Base 10 only, so "0x10" is rejected at the 'x' instead of being read as hex. The limit is
      // one hour either way: plus or minus 3600000000 microseconds.
      const long long us = std::strtoll(text.c_str(), &end, 10);
      constexpr long long kLimit = 3600LL * 1000000;
      if (errno != 0 || end == text.c_str() || *end != '\0' || us < -kLimit || us > kLimit) {
        std::fprintf(err,
                     "orlix: --host-clock needs an offset in whole microseconds within an hour, "
                     "not '%s'\n",
                     text.c_str());
        return false;
      }
      // --host-clock turns on simulation by itself, so --simulate need not be given with it.
      options.hostClock = true;
      options.simulate = true;
      options.hostClockOffsetUs = us;
    } else if (arg == "--settings") {
      // settingsGiven records that the path came from the command line, because once the default
      // has been filled in, the path alone cannot tell.
      if (!value(options.settingsPath)) return false;
      options.settingsGiven = true;
    } else if (arg == "--port") {
      if (!value(options.portDevice)) return false;
      // Only an absolute path of at most kPortDevicePathMax bytes is accepted. For example,
      // "ttyUSB0" fails on its first character, and an empty value fails on the empty check.
      if (options.portDevice.empty() || options.portDevice.front() != '/' ||
          options.portDevice.size() > kPortDevicePathMax) {
        std::fprintf(err, "orlix: --port needs an absolute path of at most %zu bytes, not '%s'\n",
                     kPortDevicePathMax, options.portDevice.c_str());
        return false;
      }
    } else if (arg == "--list-ports") {
      options.listPorts = true;
    } else if (arg == "--journal-dir") {
      if (!value(options.journalDirectory)) return false;
    } else {
      // Anything not recognised is a bad option: a stray value, or any single-dash option other
      // than -h.
      std::fprintf(err, "orlix: unknown option '%s' (try --help)\n", arg.c_str());
      return false;
    }
  }
  // The combinations are checked after the loop so that option order does not matter: "--fast
  // --simulate" and "--simulate --fast" both pass.
  if (options.fast && options.hostClock) {
    std::fprintf(err,
                 "orlix: --fast and --host-clock exclude each other (the host's clock runs "
                 "in real time)\n");
    return false;
  }
  // --host-clock already sets simulate, so this check only catches --fast given without --simulate
  // or --host-clock.
  if (options.fast && !options.simulate) {
    std::fprintf(err, "orlix: --fast needs --simulate (real time cannot run faster)\n");
    return false;
  }
  exitCode = 0;
  return true;
}

}  // namespace orlix
