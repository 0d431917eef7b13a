// The amd64 installer in the test prefix, on a private X display: silent
// installs with and without the log-on entry, what they leave in the file
// system and the registry, the installed program started from its folder,
// an upgrade over a running older version, a refused downgrade, and the
// uninstaller with and without the purge of the settings.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/version_numbers.h"
#include "platform/win32/program/program_driver.h"

namespace orlix {
namespace {

using namespace gui;
using namespace driver;

constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORLIX";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kSettingsKey = "SOFTWARE\\Velmor\\ORLIX";

std::string Folder(int csidl) {
  char path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : "";
}

std::string InstallFolder() {
  return Folder(CSIDL_PROGRAM_FILES) + "\\ORLIX";
}
std::string InstalledExe() {
  return InstallFolder() + "\\orlix.exe";
}
std::string Uninstaller() {
  return InstallFolder() + "\\uninstall.exe";
}
std::string Shortcut() {
  return Folder(CSIDL_COMMON_PROGRAMS) + "\\ORLIX for m410.lnk";
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A string value; "(none)" when the key or the value is missing.
std::string StringValue(HKEY root, const char* key, const char* name) {
  char data[1024] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(root, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "(none)";
  return data;
}

bool KeyExists(HKEY root, const char* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

void SetRunValue(HKEY root, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "ORLIX", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>(data.size() + 1));
  RegCloseKey(key);
}

// The fixed file version of an exe's version block, "a.b.c.d".
std::string FileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "(none)";
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "(none)";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length))
    return "(none)";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionLS));
}

std::string Contents(const std::string& path) {
  return ReadFile(path);
}

// Runs an installer and returns its exit code (-1: it did not end in time).
long RunInstaller(const std::string& unixPath, const std::string& arguments) {
  Process installer(WindowsPath(unixPath), arguments);
  if (!installer.started()) return -2;
  return installer.Wait(120000);
}

// The uninstaller hands its work to a copy of itself in the temporary folder
// and returns at once: done when its registration and folder are gone.
bool RunUninstaller(const std::string& arguments) {
  Process uninstaller(Uninstaller(), arguments);
  if (!uninstaller.started()) return false;
  if (uninstaller.Wait(60000) != 0) return false;
  return WaitFor(
      [] { return !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey) && !Exists(InstallFolder()); },
      60000);
}

// Whatever an earlier (failed) test left: the installation, the log-on
// entries, the settings, the service.
void RemoveEverything() {
  if (Exists(Uninstaller())) RunUninstaller("/S /PURGE");
  for (const char* file : {"orlix.exe", "uninstall.exe", "ORLIX.txt", "ORLIX.old.txt"})
    DeleteFileA((InstallFolder() + "\\" + file).c_str());
  RemoveDirectoryA(InstallFolder().c_str());
  DeleteFileA(Shortcut().c_str());
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstallKey);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
  RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kRunKey, "ORLIX");
  RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, "ORLIX");
  ServiceCleanup::Remove();
}

class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetEnvironmentVariableA("WINEDEBUG", "-all"); }
  void SetUp() override { RemoveEverything(); }
  void TearDown() override { RemoveEverything(); }
};

TEST_F(InstallerTest, SilentInstallLeavesProgramShortcutAndUninstallEntry) {
  ASSERT_EQ(RunInstaller(ORLIX_INSTALLER, "/S"), 0);

  EXPECT_EQ(Contents(InstalledExe()), Contents(WindowsPath(ORLIX_PROGRAM_EXE)));
  EXPECT_TRUE(Exists(Uninstaller()));
  EXPECT_TRUE(Exists(Shortcut())) << Shortcut();

  // "Apps and features": the exe's own file version, publisher, uninstaller.
  EXPECT_EQ(FileVersion(InstalledExe()), ORLIX_FILE_VERSION_TEXT);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"),
            ORLIX_FILE_VERSION_TEXT);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "ORLIX for m410");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "Publisher"), "Velmor");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"),
            "\"" + Uninstaller() + "\"");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString"),
            "\"" + Uninstaller() + "\" /S");
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), InstallFolder());

  // Nothing asked for: no log-on entry, no service.
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kRunKey, "ORLIX"), "(none)");
  EXPECT_FALSE(ServiceCleanup::Exists());
}

TEST_F(InstallerTest, StartupOptionWritesTheMachineRunKeyAndUninstallRemovesBothRunKeys) {
  ASSERT_EQ(RunInstaller(ORLIX_INSTALLER, "/S /STARTUP"), 0);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kRunKey, "ORLIX"), "\"" + InstalledExe() + "\"");
  // The user's own entry, as the status window's command writes it.
  SetRunValue(HKEY_CURRENT_USER, "\"" + InstalledExe() + "\"");

  ASSERT_TRUE(RunUninstaller("/S"));
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kRunKey, "ORLIX"), "(none)");
  EXPECT_EQ(StringValue(HKEY_CURRENT_USER, kRunKey, "ORLIX"), "(none)");
}

TEST_F(InstallerTest, UninstallRemovesEverythingButTheSettingsUnlessPurged) {
  for (const bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "/S /PURGE" : "/S");
    ASSERT_EQ(RunInstaller(ORLIX_INSTALLER, "/S"), 0);
    PresetSettings settings({{"COMPort", 4}, {"TraceLevel", 3}});
    // A journal the program wrote beside itself.
    {
      HANDLE journal = CreateFileA((InstallFolder() + "\\ORLIX.txt").c_str(), GENERIC_WRITE, 0,
                                   nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(journal, INVALID_HANDLE_VALUE);
      CloseHandle(journal);
    }

    ASSERT_TRUE(RunUninstaller(purge ? "/S /PURGE" : "/S"));
    EXPECT_FALSE(Exists(InstallFolder()));
    EXPECT_FALSE(Exists(Shortcut()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    if (purge) {
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    } else {
      EXPECT_EQ(PresetSettings::Value("COMPort"), 4);
      EXPECT_EQ(PresetSettings::Value("TraceLevel"), 3);
    }
  }
}

TEST_F(InstallerTest, UninstallStopsAndRemovesARunningService) {
  ASSERT_EQ(RunInstaller(ORLIX_INSTALLER, "/S"), 0);
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});

  // A service an administrator made for the installed program, running.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::string command = "\"" + InstalledExe() + "\" -remove";
  SC_HANDLE service =
      CreateServiceA(manager, "ORLIX", "ORLIX", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  SERVICE_STATUS status{};
  EXPECT_TRUE(WaitFor(
      [&] {
        return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
      },
      30000));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  ASSERT_TRUE(RunUninstaller("/S"));
  EXPECT_TRUE(WaitFor([] { return !ServiceCleanup::Exists(); }, 20000));
  EXPECT_FALSE(Exists(InstalledExe()));
}

TEST_F(InstallerTest, UpgradeOverARunningOlderVersionKeepsTheSettingsAndSynchronizes) {
  // The older version: the real program, labelled 1.7.5.0, running in the
  // notification area.
  ASSERT_EQ(RunInstaller(ORLIX_OLDER_INSTALLER, "/S"), 0);
  ASSERT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.7.5.0");
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});
  Process older(InstalledExe(), "-nogui");
  ASSERT_TRUE(older.started());
  ASSERT_TRUE(WaitFor([&] { return FindControlWindow(older.id()) != nullptr; }, 30000));

  // This version: the build over the simulated receiver.
  ASSERT_EQ(RunInstaller(ORLIX_SIMULATED_INSTALLER, "/S"), 0);
  EXPECT_NE(older.Wait(20000), -1) << "the older program still runs";
  EXPECT_EQ(Contents(InstalledExe()), Contents(WindowsPath(ORLIX_SIMULATED_EXE)));
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"),
            ORLIX_FILE_VERSION_TEXT);
  EXPECT_EQ(PresetSettings::Value("COMPort"), 77);
  EXPECT_EQ(PresetSettings::Value("TraceLevel"), 3);
  EXPECT_EQ(PresetSettings::Value("W32Time"), 0);

  // Downgrading is refused and changes nothing.
  EXPECT_EQ(RunInstaller(ORLIX_OLDER_INSTALLER, "/S"), 3);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"),
            ORLIX_FILE_VERSION_TEXT);
  EXPECT_EQ(Contents(InstalledExe()), Contents(WindowsPath(ORLIX_SIMULATED_EXE)));

  // The installed program, started from its folder, reaches Synchronized.
  Process program(InstalledExe(), "");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(Confirm(program.id(), ""));
  HWND status = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  Picture picture;
  RECT iconArea{};
  const bool synchronized = WaitFor(
      [&] {
        picture = PhotographSettled(status, 300);
        iconArea = AreaOf(status, GetDlgItem(status, IDC_STATUS_ICON));
        return picture.Count(iconArea, Green) > 20 &&
               Text(GetDlgItem(status, IDC_LAST_UPDATE)).find("(UTC)") != std::string::npos;
      },
      90000);
  SavePng(picture, "installed_program_synchronized.png");
  EXPECT_TRUE(synchronized) << Text(GetDlgItem(status, IDC_LAST_UPDATE));
  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);
  // Its journal is beside it, in the installation folder.
  const std::string journal = ReadFile(InstallFolder() + "\\ORLIX.txt");
  EXPECT_NE(journal.find("ORLIX for m410 Product ORLIX for m410 Version " ORLIX_FILE_VERSION_TEXT),
            std::string::npos)
      << journal;
}

}  // namespace
}  // namespace orlix
