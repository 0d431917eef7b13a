// A Registry over a RegDocument: the backend for the settings file on Linux
// and for the in-memory registry of tests and simulations. Every change is
// stored at once, so a failed store is reported by the call that made it.
#pragma once

#include <mutex>

#include "core/settings/reg_document.h"
#include "seams/registry.h"

namespace orlix {

class DocumentRegistry : public Registry {
 public:
  long OpenKey(std::string_view path, bool writable, std::unique_ptr<RegistryKey>& out) override;
  long CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) override;

 protected:
  // Reads the current document. kFileNotFound when there is none yet.
  virtual long Load(RegDocument& doc) = 0;
  virtual long Store(const RegDocument& doc) = 0;

 private:
  friend class DocumentRegistryKey;
  std::mutex lock_;
};

// In memory; starts empty or from a document's text.
class MemoryRegistry : public DocumentRegistry {
 public:
  MemoryRegistry() = default;
  explicit MemoryRegistry(std::string_view text) : doc_(RegDocument::Parse(text)), exists_(true) {}

  std::string Text() const { return doc_.Serialize(); }
  // Makes every later store fail, as a full disk or a read-only key would.
  void FailStores(bool fail) { failStores_ = fail; }
  // Makes every later reading fail with `status` (0: read again), as a file
  // that is there but cannot be read would.
  void FailLoads(long status) { failLoads_ = status; }

 protected:
  long Load(RegDocument& doc) override;
  long Store(const RegDocument& doc) override;

 private:
  RegDocument doc_ = RegDocument::Empty();
  bool exists_ = false;
  bool failStores_ = false;
  long failLoads_ = 0;
};

}  // namespace orlix
