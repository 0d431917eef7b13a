// The Linux program's entry: reads the settings, opens the journal and
// writes the start-up lines.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/app/version.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/linux/file_journal_storage.h"
#include "platform/linux/file_registry.h"
#include "platform/linux/host_clock.h"
#include "platform/linux/paths.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: orlix [OPTION]...\n"
      "Keeps this computer's clock on GNSS time, from a receiver on a serial port.\n\n"
      "  --settings FILE      settings file (default %s)\n"
      "  --journal-dir DIR    directory of the journal ORLIX.txt (default %s)\n"
      "  --version            print the version and exit\n"
      "  --help               print this help and exit\n",
      orlix::DefaultSettingsPath().c_str(), orlix::DefaultJournalDirectory().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string settingsPath = orlix::DefaultSettingsPath();
  std::string journalDirectory = orlix::DefaultJournalDirectory();
  // Options are handled in order, so the first decisive one wins: "--help --bogus" exits 0 after
  // the help, while "--bogus --help" exits 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s Version %s Product %s\n", orlix::version::kProductName,
                  orlix::version::kFileVersion, orlix::version::kProductVersion);
      return 0;
    }
    // A value option given last, as in "orlix --settings", fails the i + 1 < argc test and is
    // reported as unknown, with exit status 2.
    if ((arg == "--settings" || arg == "--journal-dir") && i + 1 < argc) {
      (arg == "--settings" ? settingsPath : journalDirectory) = argv[++i];
      continue;
    }
    std::fprintf(stderr, "orlix: unknown option '%s' (try --help)\n", arg.c_str());
    return 2;
  }

  orlix::Settings settings;
  orlix::SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  orlix::HostClock clock;
  // Debug copies of journal lines go to standard error only when it is a terminal, so a run under
  // a service manager or with redirected output gets none.
  orlix::FileJournalStorage storage(
      journalDirectory, isatty(STDERR_FILENO) ? orlix::FileJournalStorage::DebugSink::kStandardError
                                              : orlix::FileJournalStorage::DebugSink::kNone);
  orlix::Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  orlix::FileRegistry registry(settingsPath);
  orlix::SettingsStore store(registry, journal, settings, reference, newConfiguration);

  store.ReadSettings();
  journal.InitJournal();
  // A journal that cannot be opened does not stop the run: the failure is told on standard error,
  // and the run goes on without kept lines.
  if (!journal.FileIsOpen()) {
    std::fprintf(stderr, "orlix: cannot write the journal in %s; journal lines are not kept\n",
                 journalDirectory.c_str());
  }
  const auto problems = registry.Problems();
  if (!problems.empty()) {
    journal.Trace(2, "Settings file %s line %d: %s; %d line(s) ignored, defaults kept for them",
                  settingsPath.c_str(), problems.front().line, problems.front().message.c_str(),
                  static_cast<int>(problems.size()));
  }
  journal.Trace(2, "ORLIX for m410 Product %s Version %s Product %s", orlix::version::kProductName,
                orlix::version::kFileVersion, orlix::version::kProductVersion);
  // Which line is written depends on the W32Time value that ReadSettings loaded.
  journal.Trace(2, settings.W32Time ? "Checking the W32Time service status"
                                    : "User requires to ignore the W32Time service status");
  // Written before CloseJournal so that the last line still reaches the open journal.
  journal.Trace(2, "ORLIX for m410 STOPPED");
  journal.CloseJournal();
  return 0;
}
