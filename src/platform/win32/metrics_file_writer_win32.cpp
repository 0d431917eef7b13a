#include "platform/win32/metrics_file_writer_win32.h"

#include <windows.h>

#include <cstdio>

namespace orlix {

namespace {

// The settings' text is in the ANSI code page, as the registry gave it.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The attributes of the entry itself, a link's and not its target's
// (INVALID_FILE_ATTRIBUTES with the cause when it cannot be opened).
DWORD AttributesOf(const std::wstring& path) {
  const HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Not even its attributes may be read (a file in use): as the system says.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(error);
    return attributes;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(handle, &info);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!known) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.dwFileAttributes;
}

MetricsWriteResult Failed(DWORD error, const std::string& detail = {}) {
  return {error != 0 ? static_cast<uint32_t>(error) : ERROR_WRITE_FAULT, detail};
}

}  // namespace

MetricsWriteResult Win32MetricsFileWriter::Replace(const std::string& path,
                                                   const std::string& text) {
  const std::wstring file = Wide(path);
  const size_t slash = file.find_last_of(L"\\/");
  if (file.empty() || slash == std::wstring::npos || slash + 1 == file.size())
    return Failed(ERROR_INVALID_NAME, "not the path of a file");
  // "C:\" keeps its separator: "C:" alone is the drive's current directory.
  const std::wstring directory = file.substr(0, slash == 2 ? 3 : slash);

  const DWORD folder = AttributesOf(directory);
  if (folder == INVALID_FILE_ATTRIBUTES) return Failed(GetLastError(), {});
  if ((folder & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Failed(ERROR_ACCESS_DENIED, "its directory is a link or junction; not followed");
  if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Failed(ERROR_DIRECTORY, "its directory is not a directory");
  const DWORD existing = AttributesOf(file);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if ((existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return Failed(ERROR_ACCESS_DENIED, "a link or reparse point; not followed");
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0 || (existing & FILE_ATTRIBUTE_DEVICE) != 0)
      return Failed(ERROR_INVALID_DATA, "not a regular file");
  }

  // A fresh name that nothing is waiting at (CREATE_NEW), and that the
  // textfile collector skips: it does not end in .prom.
  static LONG serial = 0;
  std::wstring temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    wchar_t suffix[40];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%ld.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<long>(InterlockedIncrement(&serial)));
    temporary = file + suffix;
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS)
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed(error, {});

  size_t done = 0;
  while (error == 0 && done < text.size()) {
    DWORD put = 0;
    const DWORD chunk =
        static_cast<DWORD>(text.size() - done > 1u << 20 ? 1u << 20 : text.size() - done);
    if (!WriteFile(handle, text.data() + done, chunk, &put, nullptr) || put == 0) {
      error = GetLastError();
      if (error == 0) error = ERROR_WRITE_FAULT;
      break;
    }
    done += put;
  }
  if (error == 0 && !FlushFileBuffers(handle)) error = GetLastError();
  CloseHandle(handle);
  // A collector that has the file open at this moment makes the move fail:
  // a few short tries before the write waits for its next turn.
  for (int attempt = 0; error == 0; ++attempt) {
    if (MoveFileExW(temporary.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD moveError = GetLastError();
    if ((moveError != ERROR_ACCESS_DENIED && moveError != ERROR_SHARING_VIOLATION) ||
        attempt == 4) {
      error = moveError;
      break;
    }
    Sleep(20);
  }
  if (error != 0) {
    DeleteFileW(temporary.c_str());
    return Failed(error, {});
  }
  return {};
}

}  // namespace orlix
