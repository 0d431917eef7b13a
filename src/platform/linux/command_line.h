// The Linux program's command line: its options, the help text and the
// parser. Kept apart from main so that the parser can be tested and fuzzed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orlix {

struct Options {
  bool simulate = false;
  bool noGui = false;
  bool fast = false;
  bool service = false;
  double forSeconds = -1;  // < 0: not given
  // --host-clock: the simulated receiver's true time is the host's clock
  // plus this many microseconds.
  bool hostClock = false;
  int64_t hostClockOffsetUs = 0;
  std::string settingsPath;
  bool settingsGiven = false;
  std::string journalDirectory;
  // --port PATH: the receiver's port by its path for this run (PortDevice,
  // not written to the settings file); empty when not given.
  std::string portDevice;
  // --list-ports: print the ports, one a line, and exit.
  bool listPorts = false;
};

// Prints the help text.
void PrintHelp(std::FILE* out);

// Reads the options. False when the program should end at once: after
// --help or --version (exitCode 0, the text on `out`), or for a bad option
// (exitCode 2, one line "orlix: ..." on `err`).
bool ParseOptions(int argc, char** argv, Options& options, int& exitCode, std::FILE* out = stdout,
                  std::FILE* err = stderr);

}  // namespace orlix
