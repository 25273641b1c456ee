// The version data and raw-data resources the build stores in the program
// file, read back for a platform whose system has no service for them (the
// POSIX one, which hands its version and resource steps on to this). Each
// stored form has a file of its own, which the build picks by its
// KX_STORED_DATA setting: StoredData_elf.cpp for sections of an ELF file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.h"

namespace kx {

// The version-information and raw-data resource steps of Platform, with
// the same promises, over one stored form.
class StoredData {
 public:
  virtual ~StoredData() = default;

  virtual std::uint32_t VersionInfoSize(const std::string& file_name) const = 0;
  virtual bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                               char* buffer) const = 0;
  virtual bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                                 std::string_view& value) const = 0;

  virtual ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) = 0;
  virtual std::uint32_t RawResourceSize(ModuleHandle module, ResourceHandle resource) = 0;
  virtual LoadedResource LoadRawResource(ModuleHandle module, ResourceHandle resource) = 0;
  virtual const char* LockRawResource(LoadedResource loaded) = 0;
  virtual void FreeRawResource(LoadedResource loaded) = 0;
};

// The stored data of this build's form. The raw-data resources of module 0
// are those of `program_path`, the program's own file; there are none when
// it is "" (the system could not tell) and none of any other module.
std::unique_ptr<StoredData> OpenStoredData(std::string program_path);

}  // namespace kx
