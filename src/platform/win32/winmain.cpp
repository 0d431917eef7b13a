// The Windows program's entry: reads the settings, opens the journal and
// writes the start-up lines.
#include <windows.h>

#include "core/app/version.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_journal_storage.h"
#include "platform/win32/win32_registry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  orlix::Settings settings;
  orlix::SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  orlix::SettableWin32Clock clock;
  orlix::Win32JournalStorage storage;
  orlix::Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  orlix::Win32Registry registry;
  orlix::SettingsStore store(registry, journal, settings, reference, newConfiguration);

  store.ReadSettings();
  journal.InitJournal();
  journal.Trace(3, "ORLIX for m410 Main Entry started hInst x%p.", static_cast<void*>(instance));
  journal.Trace(2, "ORLIX for m410 Product %s Version %s Product %s", orlix::version::kProductName,
                orlix::version::kFileVersion, orlix::version::kProductVersion);
  journal.Trace(2, settings.W32Time ? "Checking the W32Time service status"
                                    : "User requires to ignore the W32Time service status");
  journal.Trace(2, "ORLIX for m410 STOPPED");
  journal.CloseJournal();
  return 0;
}
