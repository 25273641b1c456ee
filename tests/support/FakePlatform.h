// An in-memory stand-in for the platform: parameters, program path, date,
// lower-casing, output channels, version record, separators, processor
// class, version data and raw-data resources are whatever a test sets.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Platform.h"
#include "VersionStore.h"

namespace kx::testing {

// Two 16-bit words, low byte first: 07 0C reads as 0C07 and E4 04 as 04E4, which together give the
// table name 0C0704E4 used in the paths below.
inline const std::string kTranslation0C07 = std::string("\x07\x0C\xE4\x04", 4);

// The version data of this build's program file, with a second string table
// that no lookup may reach.
inline std::string StoreOfThisBuild() {
  // Each text's length is spelled out because building a string from the bare literal would stop
  // at the NUL and lose it. The length counts that NUL: "/w/13.258" has 9 characters and is stored
  // as 10 bytes.
  return EncodeVersionStore({
      {"\\VarFileInfo\\Translation", kTranslation0C07},
      {"\\StringFileInfo\\0C0704E4\\X_Version_Info", std::string("/v/2.11.0.0101\0", 15)},
      {"\\StringFileInfo\\0C0704E4\\X_Wersion_Info", std::string("/w/13.258\0", 10)},
      {"\\StringFileInfo\\0C0704E4\\X_Release_Info",
       std::string("/r/win32-x86-CLI-F-07.18.7\0", 27)},
      {"\\StringFileInfo\\0C0704E4\\X_DateTime_Info",
       std::string("/b/2007-05-06, 08:24 [@350]\0", 28)},
      {"\\StringFileInfo\\0C0704E4\\X_Copyright_Info", std::string("(c) the makers\0", 15)},
      {"\\StringFileInfo\\040904B0\\X_Version_Info", std::string("wrong table\0", 12)},
  });
}

// Bytes wait in `pending` until Drain moves them to `delivered`, so a test can tell what was
// queued from what went out, and in how many pieces.
class StringChannel final : public OutputChannel {
 public:
  void Write(std::string_view data) override { pending.append(data); }
  // Only a console delivers on a flush; otherwise the bytes stay queued until Drain is called.
  void Flush() override {
    if (console) {
      Drain();
    }
  }
  void Drain() override {
    // An empty queue records no delivery, so `writes` holds no empty entries and its pieces joined
    // together equal `delivered`.
    if (!pending.empty()) {
      writes.push_back(pending);
      delivered += pending;
      pending.clear();
    }
  }
  bool IsConsole() const override { return console; }
  bool Discards() const override { return discards; }
  bool IsUsable() const override { return usable; }

  // Everything written so far, delivered or still queued.
  std::string All() const { return delivered + pending; }

  bool console = false;
  // Only reported to the caller: Write still collects the bytes when this is set, so a test can
  // see whether anything was written regardless.
  bool discards = false;
  bool usable = true;
  std::string delivered;            // what reached the device
  std::string pending;              // what is still queued
  std::vector<std::string> writes;  // each delivery to the device
};

// Installs itself for as long as it lives. The destructor installs null and does not bring back an
// earlier platform, so lifetimes should not overlap, and a platform installed before must be
// installed again afterwards.
class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string> parameters = {}) : params(std::move(parameters)) {
    InstallPlatform(this);
  }
  ~FakePlatform() override { InstallPlatform(nullptr); }
  // A copy would not install itself, yet its destructor would uninstall the platform in use.
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int ParamCount() const override { return static_cast<int>(params.size()); }
  std::string ParamStr(int index) const override {
    // Parameters count from 1: with one parameter, index 1 returns it, while 0 and 2 return an
    // empty string.
    if (index < 1 || index > ParamCount()) {
      return {};
    }
    return params[static_cast<std::size_t>(index - 1)];
  }
  std::string ExecutablePath() const override {
    ThrowIfFailing("ExecutablePath");
    return executable_path;
  }
  PathRules GetPathRules() const override { return path_rules; }
  OutputChannel& StdOut() override { return out; }
  OutputChannel& StdErrHandle() override { return err; }
  int LocalDayOfWeek() const override {
    ThrowIfFailing("LocalDayOfWeek");
    return day_of_week;
  }
  std::string LowerCase(std::string_view text) const override {
    ThrowIfFailing("LowerCase");
    std::string lower(text);
    for (char& c : lower) {
      // std::tolower is undefined for negative values, which a plain char above 0x7F may be.
      const auto byte = static_cast<unsigned char>(c);
      // In Latin-1 the capitals lie 0x20 below their small letters, so 0xC4 becomes 0xE4. 0xD7 is
      // the multiplication sign and has no lower case.
      if (latin1_lower && byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) {
        c = static_cast<char>(byte + 0x20);
      } else {
        c = static_cast<char>(std::tolower(byte));
      }
    }
    return lower;
  }

  OsVersionRecord StartupOsVersion() const override { return os_version; }
  char ThousandSeparator() const override {
    ThrowIfFailing("ThousandSeparator");
    return thousand_separator;
  }
  char DecimalSeparator() const override { return decimal_separator; }
  std::string ProcessorClass() const override { return processor_class; }

  bool FileExistsWithDosTime(const std::string& file_name) const override {
    return std::count(existing_files.begin(), existing_files.end(), file_name) > 0 ||
           version_data.count(file_name) > 0;
  }
  std::uint32_t VersionInfoSize(const std::string& file_name) const override {
    const auto found = version_data.find(file_name);
    return found == version_data.end() ? 0 : static_cast<std::uint32_t>(found->second.size());
  }
  bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                       char* buffer) const override {
    const auto found = version_data.find(file_name);
    if (found == version_data.end() || fail_version_read) {
      return false;
    }
    // `buffer` must have room for `size` bytes. A 10-byte store read with size 16 gives 10 bytes
    // and 6 NULs; a smaller size cuts the store short.
    const std::size_t copied = std::min<std::size_t>(size, found->second.size());
    std::memcpy(buffer, found->second.data(), copied);
    std::fill(buffer + copied, buffer + size, '\0');
    return true;
  }
  bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                         std::string_view& value) const override {
    // Recorded before the lookup, so paths that are not found are listed too.
    queries.emplace_back(sub_block);
    return FindVersionValue(block, sub_block, value);
  }

  ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) override {
    ThrowIfFailing("FindRawResource");
    for (std::size_t i = 0; module == 0 && i < raw_resources.size(); ++i) {
      // Names match without regard to case, and the first match wins. Going through LowerCase
      // means that a failure set for that service also surfaces here.
      if (LowerCase(raw_resources[i].first) == LowerCase(name)) {
        // The handle is the position plus one, which keeps 0 free to mean not found.
        return i + 1;
      }
    }
    return 0;
  }
  std::uint32_t RawResourceSize(ModuleHandle, ResourceHandle resource) override {
    if (resource == 0 || resource > raw_resources.size()) {
      return 0;
    }
    return static_cast<std::uint32_t>(raw_resources[resource - 1].second.size());
  }
  LoadedResource LoadRawResource(ModuleHandle, ResourceHandle resource) override {
    if (fail_resource_load) {
      return 0;
    }
    // Failed loads are not counted, so `loaded` equals `freed` once every successful load has been
    // released.
    ++loaded;
    return resource;
  }
  const char* LockRawResource(LoadedResource handle) override {
    // The handle must come from a successful load, since 0 has no entry. The pointer leads into
    // the stored string itself and holds only while `raw_resources` is left unchanged.
    return fail_resource_lock ? nullptr : raw_resources[handle - 1].second.data();
  }
  void FreeRawResource(LoadedResource) override { ++freed; }

  std::vector<std::string> params;
  std::string executable_path = "/opt/tools/kx";
  PathRules path_rules{"/", nullptr};
  int day_of_week = 3;  // a Wednesday
  // Lower-case the Latin-1 capitals too, as a single-byte locale may.
  bool latin1_lower = false;
  StringChannel out;
  StringChannel err;

  OsVersionRecord os_version;
  char thousand_separator = ',';
  char decimal_separator = '.';
  std::string processor_class;                      // KX_CPU as the run sees it
  // A file listed here also counts as existing, without an entry in `existing_files`.
  std::map<std::string, std::string> version_data;  // file name -> version store
  std::vector<std::string> existing_files;          // further files that exist
  bool fail_version_read = false;
  mutable std::vector<std::string> queries;  // every path asked of the version data
  std::vector<std::pair<std::string, std::string>> raw_resources;  // name -> bytes
  bool fail_resource_load = false;
  bool fail_resource_lock = false;
  int loaded = 0;
  int freed = 0;
  // The service named here throws std::bad_alloc, as the runtime does when
  // memory runs out inside it.
  std::string out_of_memory_in;

 private:
  // Only services that call this can fail; naming another one, such as DecimalSeparator, has no
  // effect.
  void ThrowIfFailing(std::string_view service) const {
    if (out_of_memory_in == service) {
      throw std::bad_alloc();
    }
  }
};

}  // namespace kx::testing
