// The two Run keys in memory, with scripted failures; keeps every call.
// Windows only.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/ui/system_menu.h"

namespace orlix::test {

// Stands in for both Run keys; each call goes into `calls` before its scripted status is checked,
// so failed calls are logged too.
class FakeRunKeys : public RunKeyAccess {
 public:
  struct Key {
    // Scripted result of Open for this root; any other value than ERROR_SUCCESS makes Open fail
    // and hand back a null key.
    LONG openStatus = ERROR_SUCCESS;
    // When not ERROR_SUCCESS, every query answers this.
    LONG queryStatus = ERROR_SUCCESS;
    LONG setStatus = ERROR_SUCCESS;
    std::map<std::string, std::string> values;
  };
  Key machine;
  Key user;
  std::vector<std::string> calls;  // "Open HKLM", "Query HKCU ORLIX", "Close HKCU", ...
  // Rises on each successful Open and falls on each Close, so 0 after a run means they balanced.
  int openKeys = 0;

  LONG Open(RunRoot root, HKEY& key) override {
    calls.push_back("Open " + Name(root));
    // Nulled first, so a failed Open never leaves a stale handle with the caller.
    key = nullptr;
    if (Of(root).openStatus != ERROR_SUCCESS) return Of(root).openStatus;
    key = Handle(root);
    ++openKeys;
    return ERROR_SUCCESS;
  }
  LONG QueryValue(HKEY key, const std::string& name) override {
    calls.push_back("Query " + Name(RootOf(key)) + " " + name);
    const Key& k = Of(RootOf(key));
    if (k.queryStatus != ERROR_SUCCESS) return k.queryStatus;
    return k.values.count(name) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  LONG SetString(HKEY key, const std::string& name, const std::string& data) override {
    calls.push_back("Set " + Name(RootOf(key)) + " " + name + "=" + data);
    Key& k = Of(RootOf(key));
    if (k.setStatus != ERROR_SUCCESS) return k.setStatus;
    k.values[name] = data;
    return ERROR_SUCCESS;
  }
  LONG DeleteValue(HKEY key, const std::string& name) override {
    calls.push_back("Delete " + Name(RootOf(key)) + " " + name);
    // Deletion follows no scripted status: it succeeds only when the value was present.
    return Of(RootOf(key)).values.erase(name) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  void Close(HKEY key) override {
    calls.push_back("Close " + Name(RootOf(key)));
    --openKeys;
  }

 private:
  // Each root gets its own fixed, distinct fake handle value, which RootOf maps back.
  static HKEY Handle(RunRoot root) {
    return reinterpret_cast<HKEY>(root == RunRoot::kLocalMachine ? 0x71 : 0x72);
  }
  static RunRoot RootOf(HKEY key) {
    // Any handle other than the machine one, null included, counts as the user key.
    return key == reinterpret_cast<HKEY>(0x71) ? RunRoot::kLocalMachine : RunRoot::kCurrentUser;
  }
  static std::string Name(RunRoot root) { return root == RunRoot::kLocalMachine ? "HKLM" : "HKCU"; }
  Key& Of(RunRoot root) { return root == RunRoot::kLocalMachine ? machine : user; }
};

}  // namespace orlix::test
