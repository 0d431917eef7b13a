// The metrics file on Windows, on real files: replaced whole by a move over
// it (a reader that holds the old file open reads the old text), no
// temporary left, and nothing written where a directory or a reparse point
// stands.
#include "platform/win32/metrics_file_writer_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/host_support.h"

namespace orlix {
namespace {

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32MetricsFileWriter, ReplacesTheFileWhole) {
  test::TempDir home;
  const std::string path = home.File("orlix.prom");
  Win32MetricsFileWriter writer;
  ASSERT_TRUE(writer.Replace(path, "orlix_state 1\n").Ok());
  EXPECT_EQ(test::ReadFile(path), "orlix_state 1\n");

  // A reader with the file open (sharing delete, as collectors' reads do)
  // keeps reading the old text whole. Where the system refuses to move a
  // file over one that is open, the write fails and leaves the old file and
  // no temporary; it goes through once the reader is done.
  const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  MetricsWriteResult second = writer.Replace(path, "orlix_state 0\n");
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  CloseHandle(reader);
  EXPECT_EQ(std::string(buffer, got), "orlix_state 1\n");
  if (!second.Ok()) {
    EXPECT_TRUE(second.error == ERROR_ACCESS_DENIED || second.error == ERROR_SHARING_VIOLATION)
        << second.error;
    EXPECT_EQ(test::ReadFile(path), "orlix_state 1\n");
    EXPECT_EQ(Names(home.path()), std::vector<std::string>{"orlix.prom"});
    second = writer.Replace(path, "orlix_state 0\n");
  }
  ASSERT_TRUE(second.Ok()) << second.error;
  EXPECT_EQ(test::ReadFile(path), "orlix_state 0\n");
  EXPECT_EQ(Names(home.path()), std::vector<std::string>{"orlix.prom"});
}

TEST(Win32MetricsFileWriter, NothingIsWrittenInTheWay) {
  test::TempDir home;
  Win32MetricsFileWriter writer;

  // A directory at the file's name.
  ASSERT_TRUE(CreateDirectoryA(home.File("orlix.prom").c_str(), nullptr));
  MetricsWriteResult result = writer.Replace(home.File("orlix.prom"), "x 1\n");
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(result.detail, "not a regular file");

  // No directory.
  result = writer.Replace(home.File("none\\orlix.prom"), "x 1\n");
  EXPECT_TRUE(result.error == ERROR_FILE_NOT_FOUND || result.error == ERROR_PATH_NOT_FOUND)
      << result.error;

  // A directory that is a link to another (where the system lets a test
  // make one).
  ASSERT_TRUE(CreateDirectoryA(home.File("real").c_str(), nullptr));
  // Wine makes the link a Unix one and shows it as the directory it leads
  // to (no reparse point): the rule is Windows' own.
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine && CreateSymbolicLinkA(home.File("link").c_str(), home.File("real").c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    result = writer.Replace(home.File("link\\orlix.prom"), "x 1\n");
    EXPECT_EQ(result.detail, "its directory is a link or junction; not followed");
    EXPECT_EQ(Names(home.File("real\\")), std::vector<std::string>{});
  } else {
    std::printf(
        "SKIP Win32MetricsFileWriter.NothingIsWrittenInTheWay: no reparse point here (%s)\n",
        wine ? "Wine" : "no right to make a link");
  }
  EXPECT_EQ(Names(home.File("orlix.prom\\")), std::vector<std::string>{});
}

}  // namespace
}  // namespace orlix
