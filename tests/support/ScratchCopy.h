// A copy of a program file (by default the built kx) in a fresh temporary
// directory, removed with it: the tests damage or rewrite the copy with
// objcopy and byte patches, never the file the build made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Process.h"

namespace kx::testing {

class ScratchCopy {
 public:
  // Copies `source` as `file_name` into a new directory; an empty `source`
  // makes only the directory.
  explicit ScratchCopy(const std::string& file_name = "kx-copy",
                       const std::string& source = KxBinary());
  ~ScratchCopy();
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;

  // Whether the directory and the copy were made.
  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  // A path inside the directory.
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

  // Replaces the copy with a fresh one of the source.
  void Refresh();

  // Runs `objcopy` with `args` and the copy's path; "{blob}" in an argument
  // stands for a file that holds `content`. Fails the test when it fails.
  void Objcopy(std::vector<std::string> args, const std::string& content = {},
               const std::string& objcopy = KxObjcopy());
  // Replaces the bytes of `section` with `content`.
  void StoreSection(const std::string& section, const std::string& content);

  // Overwrites `width` bytes at `at` of the copy with `value`, in the byte
  // order of the copy (big-endian for a big-endian ELF file, else little).
  void Patch(std::uint64_t at, std::size_t width, std::uint64_t value);

  // The copy's bytes, and a replacement of them.
  std::string Bytes() const;
  void SetBytes(const std::string& bytes);

  // Runs the copy with `args` under the C locale (through $KX_QEMU when set).
  ProcessResult Run(const std::vector<std::string>& args) const;

 private:
  std::string source_;
  std::string dir_;
  std::string path_;
  bool ok_ = false;
};

// The bytes of the file `path` ("" when it cannot be read), and a new file
// `path` with `bytes`.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Dates the file `path` to noon on 15 June of `year`, local time (far from
// any new year, whatever the time zone). False when it cannot.
bool SetLocalYear(const std::string& path, int year);

// Dates the file `path` to `utc`, "YYYY-MM-DD hh:mm" in UTC. False when it
// cannot.
bool SetUtcWriteTime(const std::string& path, const std::string& utc);

}  // namespace kx::testing
