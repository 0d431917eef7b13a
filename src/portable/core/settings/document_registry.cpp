/*
 * Registry keys over a whole document that is read through Load and written back through Store,
 * always while holding the owning registry's mutex. Opening or creating a key loads the document
 * once and gives the key that key's values. Enumeration walks those values, while queries and
 * changes load the document again each time. Each change is a load, then an edit, then a store.
 * MemoryRegistry supplies Load and Store from an in-memory document, with switches that make them
 * fail.
 */
#include "core/settings/document_registry.h"

#include <algorithm>

namespace orlix {

// owner_ is a reference, so the registry must outlive every key it hands out; keys share its lock_
// so no load interleaves with another key's store.
class DocumentRegistryKey : public RegistryKey {
 public:
  DocumentRegistryKey(DocumentRegistry& owner, std::string path, bool writable,
                      std::vector<RegistryValue> values)
      : owner_(owner),
        path_(std::move(path)),
        writable_(writable),
        values_(std::move(values)),
        fresh_(true) {}

  // Reuses the picture while fresh, else reads again; valueCount is left untouched on failure.
  long QueryInfo(uint32_t& valueCount) override {
    const long status = fresh_ ? regerr::kSuccess : Refresh();
    if (status == regerr::kSuccess) valueCount = static_cast<uint32_t>(values_.size());
    return status;
  }

  long EnumValue(uint32_t index, size_t maxName, size_t maxData, RegistryValue& out) override {
    // An enumeration walks one picture of the document: the one read when
    // the key was opened, or the first read after a change or after the
    // last enumeration ended. Reading the whole file again for every index
    // made a large file take minutes.
    if (!fresh_) {
      const long status = Refresh();
      if (status != regerr::kSuccess) return status;
    }
    if (index >= values_.size()) {
      fresh_ = false;  // the next enumeration reads the document again
      return regerr::kNoMoreItems;
    }
    const RegistryValue& value = values_[index];
    // Nothing is copied out on kMoreData, and the picture is kept, so the caller can retry the
    // same index with larger limits.
    if (value.name.size() > maxName || value.data.size() > maxData) return regerr::kMoreData;
    out = value;
    return regerr::kSuccess;
  }

  // Reads the document anew rather than the picture. Data longer than maxData is cut: 10 bytes
  // with maxData 4 give the first 4 and kMoreData.
  long QueryValue(std::string_view name, size_t maxData, RegistryValue& out) override {
    std::vector<RegistryValue> values;
    const long status = Snapshot(values);
    if (status != regerr::kSuccess) return status;
    for (RegistryValue& value : values) {
      if (!SameKeyName(value.name, name)) continue;
      const bool tooLong = value.data.size() > maxData;
      if (tooLong) value.data.resize(maxData);
      out = std::move(value);
      return tooLong ? regerr::kMoreData : regerr::kSuccess;
    }
    return regerr::kFileNotFound;
  }

  long SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) override {
    // Cleared before the change, so the next enumeration reads again even if the store fails.
    fresh_ = false;
    return Change([&](RegDocument& doc) {
      doc.Set(path_, name, type, data);
      return true;
    });
  }

  long DeleteValue(std::string_view name) override {
    fresh_ = false;
    // Delete's false, when no such value exists, becomes kFileNotFound through Change.
    return Change([&](RegDocument& doc) { return doc.Delete(path_, name); });
  }

 private:
  long Snapshot(std::vector<RegistryValue>& values) {
    std::lock_guard<std::mutex> hold(owner_.lock_);
    RegDocument doc;
    const long status = owner_.Load(doc);
    if (status != regerr::kSuccess) return status;
    if (!doc.HasKey(path_)) return regerr::kFileNotFound;
    values = doc.Values(path_);
    return regerr::kSuccess;
  }

  long Refresh() {
    // The picture is emptied first, so a failed read leaves fresh_ false and the next call tries
    // again.
    fresh_ = false;
    values_.clear();
    const long status = Snapshot(values_);
    fresh_ = status == regerr::kSuccess;
    return status;
  }

  template <typename Edit>
  long Change(Edit edit) {
    // A read-only key is refused before any lock or load.
    if (!writable_) return regerr::kAccessDenied;
    std::lock_guard<std::mutex> hold(owner_.lock_);
    RegDocument doc;
    long status = owner_.Load(doc);
    // With no document yet, the edit starts from the bare header, so the first change creates it.
    if (status == regerr::kFileNotFound) {
      doc = RegDocument::Empty();
    } else if (status != regerr::kSuccess) {
      return status;
    }
    if (!edit(doc)) return regerr::kFileNotFound;
    return owner_.Store(doc);
  }

  DocumentRegistry& owner_;
  std::string path_;
  bool writable_;
  std::vector<RegistryValue> values_;  // the picture an enumeration walks
  bool fresh_ = false;
};

// A missing document and a missing key both give kFileNotFound.
long DocumentRegistry::OpenKey(std::string_view path, bool writable,
                               std::unique_ptr<RegistryKey>& out) {
  std::lock_guard<std::mutex> hold(lock_);
  RegDocument doc;
  const long status = Load(doc);
  if (status != regerr::kSuccess) return status;
  if (!doc.HasKey(path)) return regerr::kFileNotFound;
  out = std::make_unique<DocumentRegistryKey>(*this, std::string(path), writable, doc.Values(path));
  return regerr::kSuccess;
}

long DocumentRegistry::CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) {
  std::lock_guard<std::mutex> hold(lock_);
  RegDocument doc;
  long status = Load(doc);
  if (status == regerr::kFileNotFound) {
    doc = RegDocument::Empty();
  } else if (status != regerr::kSuccess) {
    return status;
  }
  // Stores only when the key is new; an existing key is opened without a write, always writable.
  if (!doc.HasKey(path)) {
    doc.AddKey(path);
    status = Store(doc);
    if (status != regerr::kSuccess) return status;
  }
  out = std::make_unique<DocumentRegistryKey>(*this, std::string(path), true, doc.Values(path));
  return regerr::kSuccess;
}

long MemoryRegistry::Load(RegDocument& doc) {
  // A forced error wins even when no document exists.
  if (failLoads_ != 0) return failLoads_;
  if (!exists_) return regerr::kFileNotFound;
  doc = doc_;
  return regerr::kSuccess;
}

long MemoryRegistry::Store(const RegDocument& doc) {
  // A failing store leaves doc_ and exists_ as they were.
  if (failStores_) return regerr::kWriteFault;
  doc_ = doc;
  exists_ = true;
  return regerr::kSuccess;
}

}  // namespace orlix
