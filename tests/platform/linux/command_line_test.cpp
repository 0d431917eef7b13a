// The Linux program's options and ORLIX_PORT_MAP: what parses, and the
// documented error for what does not.
#include "platform/linux/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/port_map.h"

namespace orlix {
namespace {

// Holds what one call to ParseOptions produced: its return value, the exit code it set, the
// options it filled and everything it wrote to the error stream. The -1 default shows when the
// parser never set an exit code.
struct Parsed {
  bool run = false;
  int exitCode = -1;
  Options options;
  std::string error;
};

// Builds argv the way main receives it: the program name first and a null pointer last. The words
// are taken by value, so the char pointers stay valid while ParseOptions runs.
Parsed Parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string program = "orlix";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Parsed parsed;
  // The buffer starts zeroed and fmemopen gets one byte less than its size, so the last byte
  // always stays a terminator. Error text longer than 1023 bytes is cut short.
  char errorText[1024] = {};
  std::FILE* error = fmemopen(errorText, sizeof errorText - 1, "w");
  // Help and version text goes to /dev/null; only the error stream is checked.
  std::FILE* out = std::fopen("/dev/null", "w");
  // The count leaves out the trailing null pointer. For example, {"--for", "30"} gives four argv
  // slots and an argc of 3.
  parsed.run = ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), parsed.options,
                            parsed.exitCode, out, error);
  // Closing the memory stream flushes it into errorText, so it must come before the copy into
  // parsed.error.
  std::fclose(error);
  std::fclose(out);
  parsed.error = errorText;
  return parsed;
}

TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    std::vector<std::string> words;
    bool run;
    int exitCode;
    std::string error;
  };
  // Each case gives the words, whether the program should go on to run, the exit code, and the
  // exact error text. Exit code 2 marks a usage error. --help and --version stop with 0 and no
  // error text.
  const Case cases[] = {
      {{}, true, 0, ""},
      {{"--simulate", "--fast", "--for", "30"}, true, 0, ""},
      {{"--help"}, false, 0, ""},
      {{"--version"}, false, 0, ""},
      {{"--fast"}, false, 2, "orlix: --fast needs --simulate (real time cannot run faster)\n"},
      {{"--for"}, false, 2, "orlix: option '--for' needs a value (try --help)\n"},
      {{"--for", "0"}, false, 2, "orlix: --for needs a positive number of seconds, not '0'\n"},
      {{"--for", "1e8"}, false, 2, "orlix: --for needs a positive number of seconds, not '1e8'\n"},
      {{"--for", "nan"}, false, 2, "orlix: --for needs a positive number of seconds, not 'nan'\n"},
      {{"--for", "5s"}, false, 2, "orlix: --for needs a positive number of seconds, not '5s'\n"},
      {{"--host-clock", "250"}, true, 0, ""},
      {{"--host-clock", "-1500", "--no-gui", "--for", "60"}, true, 0, ""},
      {{"--host-clock", "250us"},
       false,
       2,
       "orlix: --host-clock needs an offset in whole microseconds within an hour, not '250us'\n"},
      {{"--host-clock", "3600000001"},
       false,
       2,
       "orlix: --host-clock needs an offset in whole microseconds within an hour, not "
       "'3600000001'\n"},
      {{"--host-clock", "250", "--fast"},
       false,
       2,
       "orlix: --fast and --host-clock exclude each other (the host's clock runs in real "
       "time)\n"},
      {{"--bogus"}, false, 2, "orlix: unknown option '--bogus' (try --help)\n"},
      {{"--settings"}, false, 2, "orlix: option '--settings' needs a value (try --help)\n"},
      {{"--port", "/dev/serial/by-id/usb-x", "--no-gui"}, true, 0, ""},
      {{"--list-ports"}, true, 0, ""},
      {{"--port", "ttyUSB0"},
       false,
       2,
       "orlix: --port needs an absolute path of at most 255 bytes, not 'ttyUSB0'\n"},
      {{"--port", "/" + std::string(255, 'x')},
       false,
       2,
       "orlix: --port needs an absolute path of at most 255 bytes, not '/" + std::string(255, 'x') +
           "'\n"},
  };
  // The expected error text goes with each failure message, so a failing case can be told apart
  // even when its own error is empty.
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.words);
    EXPECT_EQ(parsed.run, c.run) << c.error;
    EXPECT_EQ(parsed.exitCode, c.exitCode) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
  // The host-clock simulation is a simulation: never the real clock setter.
  const Parsed host = Parse({"--host-clock", "-250"});
  // --host-clock alone turns simulation on as well.
  EXPECT_TRUE(host.options.simulate);
  EXPECT_TRUE(host.options.hostClock);
  EXPECT_EQ(host.options.hostClockOffsetUs, -250);
  // --port is for the run: the settings file is not named by it.
  const Parsed port = Parse({"--port", "/dev/serial/by-id/usb-x"});
  EXPECT_EQ(port.options.portDevice, "/dev/serial/by-id/usb-x");
  EXPECT_FALSE(port.options.settingsGiven);
  EXPECT_TRUE(Parse({"--list-ports"}).options.listPorts);
  // --service implies --no-gui, and --settings records that a path was given along with the path
  // itself.
  const Parsed service = Parse({"--service", "--settings", "/etc/x.reg"});
  EXPECT_TRUE(service.options.noGui);
  EXPECT_TRUE(service.options.settingsGiven);
  EXPECT_EQ(service.options.settingsPath, "/etc/x.reg");
}

TEST(PortMap, EntriesAndTheDocumentedError) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<int, std::string>> entries;
    std::string error;
  };
  // By these cases, blanks around an entry and empty entries are skipped, and the device is split
  // at the first '=' only ("9=/a=b" gives "/a=b"). A bad entry sets the error and ends the result,
  // so "4=/y" after "bad" is never kept.
  const Case cases[] = {
      {"", true, {}, ""},
      {"5=/dev/serial/by-id/u-blox,9=/dev/pts/3",
       true,
       {{5, "/dev/serial/by-id/u-blox"}, {9, "/dev/pts/3"}},
       ""},
      {" 3=/dev/pts/7 ,,", true, {{3, "/dev/pts/7"}}, ""},
      {"999=/x", true, {{999, "/x"}}, ""},
      {"9=/a=b", true, {{9, "/a=b"}}, ""},
      {"3=/dev/pts/7,bad,4=/y",
       false,
       {{3, "/dev/pts/7"}},
       "ORLIX_PORT_MAP entry 'bad' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
      {"=x",
       false,
       {},
       "ORLIX_PORT_MAP entry '=x' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
      {"0=/x",
       false,
       {},
       "ORLIX_PORT_MAP entry '0=/x' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
      {"1000=/x",
       false,
       {},
       "ORLIX_PORT_MAP entry '1000=/x' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
      {"5x=/x",
       false,
       {},
       "ORLIX_PORT_MAP entry '5x=/x' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
      {"5=",
       false,
       {},
       "ORLIX_PORT_MAP entry '5=' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored"},
  };
  for (const Case& c : cases) {
    std::vector<PortMapEntry> entries;
    std::string error;
    // The error message names the first bad entry with the text as it was written, before any
    // trimming.
    EXPECT_EQ(ParsePortMap(c.text, entries, error), c.ok) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    std::vector<std::pair<int, std::string>> got;
    // Entries are turned into port and device pairs so that a whole list can be compared in one
    // check.
    for (const PortMapEntry& e : entries) got.emplace_back(e.port, e.device);
    EXPECT_EQ(got, c.entries) << c.text;
  }
  // The lookup passes over what does not parse and takes the first entry.
  EXPECT_EQ(MappedDevice("5x=/x,5=/y,5=/z", 5), "/y");
  EXPECT_EQ(MappedDevice("bad,9=/tmp/gnss", 9), "/tmp/gnss");
  // A port with no entry gives an empty string rather than an error.
  EXPECT_EQ(MappedDevice("9=/tmp/gnss", 8), "");
}

}  // namespace
}  // namespace orlix
