// The stored data as sections of an ELF program file: the version store in
// one section, each raw-data resource in a section named after it (see
// ElfSections.h), found and read by the ELF reader.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ElfSections.h"
#include "StoredData.h"
#include "VersionStore.h"

namespace kx {
namespace {

// Keeps two kinds of handles for the program's resources. A ResourceHandle is a one-based position
// in found_, and a LoadedResource is a key into loaded_, which owns the copied bytes; 0 means
// failure in both. A resource is found, then loaded, locked and freed in that order, while the
// version calls keep no state and open whatever file they are given.
class ElfStoredData final : public StoredData {
 public:
  explicit ElfStoredData(std::string program_path) : program_path_(std::move(program_path)) {}

  std::uint32_t VersionInfoSize(const std::string& file_name) const override {
    const auto span = elf::LocateElfSection(file_name, IsVersionSection);
    // A missing section and one too large for 32 bits both report 0, the same answer as an empty
    // section.
    return span && span->size <= UINT32_MAX ? static_cast<std::uint32_t>(span->size) : 0;
  }

  bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                       char* buffer) const override {
    return elf::ReadElfSection(file_name, IsVersionSection, size, buffer);
  }

  bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                         std::string_view& value) const override {
    return FindVersionValue(block, sub_block, value);
  }

  ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) override {
    if (module != 0 || program_path_.empty()) {
      return 0;  // only the program's own file carries resources here
    }
    const auto span = elf::LocateElfSection(program_path_, [&](std::string_view section) {
      return elf::IsRawResourceSection(section, name);
    });
    if (!span) {
      return 0;
    }
    // Entries are never removed, so a handle stays valid for the object's lifetime. The first find
    // returns 1, and finding the same name again adds a second entry with its own handle.
    found_.push_back(*span);
    return found_.size();
  }

  std::uint32_t RawResourceSize(ModuleHandle module, ResourceHandle resource) override {
    if (module != 0 || resource == 0 || resource > found_.size()) {
      return 0;
    }
    const std::uint64_t size = found_[resource - 1].size;
    return size <= UINT32_MAX ? static_cast<std::uint32_t>(size) : 0;
  }

  LoadedResource LoadRawResource(ModuleHandle module, ResourceHandle resource) override {
    const std::uint32_t size = RawResourceSize(module, resource);
    // Size 0 also stands for a wrong module or an unknown handle, so past this point resource - 1
    // is a valid index into found_.
    if (size == 0) {
      return 0;
    }
    auto data = std::make_unique<char[]>(size);
    if (!elf::ReadFileSpan(program_path_, found_[resource - 1], data.get())) {
      return 0;
    }
    // The counter rises before use, so the first key is 1 and a freed key is not handed out again.
    // Loading one resource twice makes two independent copies.
    loaded_[++last_loaded_] = std::move(data);
    return last_loaded_;
  }

  const char* LockRawResource(LoadedResource loaded) override {
    const auto entry = loaded_.find(loaded);
    return entry == loaded_.end() ? nullptr : entry->second.get();
  }

  // Destroys the buffer, so pointers from LockRawResource for this key end here; an unknown key or
  // 0 changes nothing.
  void FreeRawResource(LoadedResource loaded) override { loaded_.erase(loaded); }

 private:
  static bool IsVersionSection(std::string_view name) { return name == elf::kVersionSection; }

  std::string program_path_;
  std::vector<elf::FileSpan> found_;  // raw-data resources found so far
  std::map<LoadedResource, std::unique_ptr<char[]>> loaded_;
  LoadedResource last_loaded_ = 0;
};

}  // namespace

std::unique_ptr<StoredData> OpenStoredData(std::string program_path) {
  return std::make_unique<ElfStoredData>(std::move(program_path));
}

}  // namespace kx
