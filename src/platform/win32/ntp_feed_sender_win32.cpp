/*
 * Feeds samples to ntpd's shared-memory driver on Windows through up to four named file mappings,
 * one per unit. WriteShmUnit checks the unit number, opens that unit's mapping on first use and
 * then writes through the view it keeps. Open builds a security descriptor from the unit's SDDL
 * string, creates or opens the named mapping sized to one segment, and maps it. The mappings and
 * views stay held until Close unmaps and closes all four. A request for chrony's socket is refused
 * with ERROR_NOT_SUPPORTED.
 */
#include "platform/win32/ntp_feed_sender_win32.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

namespace orlix {

namespace {

// Units 0 and 1: the system and administrators only (the server trusts what
// only they can write); 2 and 3: anyone may read and write (the reader
// clears the valid flag).
const char* AccessOfUnit(int unit) {
  return unit < 2 ? "D:P(A;;GA;;;SY)(A;;GA;;;BA)" : "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;WD)";
}

}  // namespace

FeedResult Win32NtpFeedSender::SendToChronySocket(const std::string&, const NtpSample&) {
  return {ERROR_NOT_SUPPORTED, "chronyd's SOCK reference clock exists on Linux only"};
}

FeedResult Win32NtpFeedSender::Open(int unit) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(AccessOfUnit(unit), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return {GetLastError(), ""};
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const std::string name = NameOf(unit);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                      sizeof(NtpShmTimeWindows), name.c_str());
  // The error is taken right after CreateFileMappingA, before LocalFree runs, so that the later
  // call cannot replace it.
  DWORD error = mapping == nullptr ? GetLastError() : 0;
  // The descriptor is needed only while the mapping is being created, so it is freed on both the
  // success and failure paths.
  LocalFree(descriptor);
  if (mapping == nullptr) return {error, ""};
  void* view =
      MapViewOfFile(mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, sizeof(NtpShmTimeWindows));
  if (view == nullptr) {
    error = GetLastError();
    CloseHandle(mapping);
    return {error, ""};
  }
  // Indexing relies on WriteShmUnit, the only caller, having already checked that the unit is in
  // the range 0 to 3.
  mappings_[unit] = mapping;
  views_[unit] = static_cast<NtpShmTimeWindows*>(view);
  return {};
}

FeedResult Win32NtpFeedSender::WriteShmUnit(int unit, const NtpSample& sample) {
  if (unit < 0 || unit > 3) return {ERROR_INVALID_PARAMETER, ""};
  if (views_[unit] == nullptr) {
    const FeedResult opened = Open(unit);
    if (!opened.Ok()) return opened;
  }
  NtpShmTimeWindows* segment = views_[unit];
  // MemoryBarrier is passed as the fence that WriteShmSample uses between its stores to the shared
  // segment.
  WriteShmSample(*segment, sample, [] { MemoryBarrier(); });
  return {};
}

void Win32NtpFeedSender::Close() {
  for (int unit = 0; unit < 4; ++unit) {
    if (views_[unit] != nullptr) UnmapViewOfFile(views_[unit]);
    if (mappings_[unit] != nullptr) CloseHandle(static_cast<HANDLE>(mappings_[unit]));
    // Both slots are cleared, so a later WriteShmUnit opens the unit again instead of writing
    // through a view that has been released.
    views_[unit] = nullptr;
    mappings_[unit] = nullptr;
  }
}

}  // namespace orlix
