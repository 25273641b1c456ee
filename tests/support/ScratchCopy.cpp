/*
 * Makes a temporary directory with a copy of a program in it, changes that copy through objcopy,
 * byte patches or whole-file writes, and runs it. The constructor sets the paths the other methods
 * build on, and the destructor removes the directory with everything in it. The free functions
 * read, write and date files by path.
 */
#include "ScratchCopy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ElfImage.h"

namespace kx::testing {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  // In one read of the file's size: a whole listing is 160 MB.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at the end, so the position is the size; a failed open counts as 0.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Drops the zero padding if fewer bytes came than were measured.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

namespace {

bool SetWriteTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  // mktime and timegm return -1 for a time they cannot express, which must not become a date.
  return when != -1 && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

bool SetLocalYear(const std::string& path, int year) {
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 5 is June; tm_isdst -1 leaves daylight saving
  // to mktime.
  local.tm_year = year - 1900;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return SetWriteTime(path, std::mktime(&local));
}

bool SetUtcWriteTime(const std::string& path, const std::string& utc) {
  std::tm time{};
  const char* end = ::strptime(utc.c_str(), "%Y-%m-%d %H:%M", &time);
  // The whole text must match: "2024-01-02 03:04x" is refused.
  return end != nullptr && *end == '\0' && SetWriteTime(path, ::timegm(&time));
}

ScratchCopy::ScratchCopy(const std::string& file_name, const std::string& source)
    : source_(source) {
  std::string pattern = fs::temp_directory_path() / "kx-scratch-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no scratch directory";
    return;
  }
  // mkdtemp has replaced the X's in place. dir_ stays empty on failure, which keeps the destructor
  // from removing anything.
  dir_ = pattern;
  path_ = dir_ + "/" + file_name;
  if (source_.empty()) {
    ok_ = true;
    return;
  }
  std::error_code error;
  ok_ = fs::copy_file(source_, path_, error);
  EXPECT_TRUE(ok_) << "cannot copy " << source_ << ": " << error.message();
}

ScratchCopy::~ScratchCopy() {
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

void ScratchCopy::Refresh() {
  // This overload throws on failure, unlike the constructor's copy, which reports through `error`.
  fs::copy_file(source_, path_, fs::copy_options::overwrite_existing);
}

void ScratchCopy::Objcopy(std::vector<std::string> args, const std::string& content,
                          const std::string& objcopy) {
  const std::string blob = dir_ + "/blob";
  WriteFile(blob, content);
  ProcessOptions options;
  options.argv = {objcopy};
  for (std::string& arg : args) {
    // Only the first "{blob}" of an argument is replaced; 6 is its length.
    if (const std::size_t at = arg.find("{blob}"); at != std::string::npos) {
      arg.replace(at, 6, blob);
    }
    options.argv.push_back(arg);
  }
  options.argv.push_back(path_);
  const ProcessResult result = RunProcess(options);
  ASSERT_EQ(result.exit_code, 0) << objcopy << ": " << result.err;
}

void ScratchCopy::StoreSection(const std::string& section, const std::string& content) {
  Objcopy({"--update-section", section + "={blob}"}, content);
}

void ScratchCopy::Patch(std::uint64_t at, std::size_t width, std::uint64_t value) {
  const ElfImage image(Bytes());
  const bool big_endian = image.Known() && image.BigEndian();
  // Opening with both in and out keeps the existing bytes; out alone would empty the file.
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  for (std::size_t i = 0; i < width; ++i) {
    // For width 4 and value 0x11223344 the first byte written is 0x11 in a big-endian copy and
    // 0x44 otherwise. Bytes beyond the eighth are 0, since a shift by 64 or more is undefined.
    const std::size_t byte = big_endian ? width - 1 - i : i;
    file.put(static_cast<char>(byte < 8 ? (value >> (8 * byte)) & 0xFFu : 0));
  }
  ASSERT_TRUE(file.good()) << "cannot patch " << path_ << " at " << at;
}

std::string ScratchCopy::Bytes() const {
  return ReadFile(path_);
}

void ScratchCopy::SetBytes(const std::string& bytes) {
  WriteFile(path_, bytes);
}

ProcessResult ScratchCopy::Run(const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.argv = {"env", "LC_ALL=C"};
  for (const std::string& word : OnTarget({path_})) {
    options.argv.push_back(word);
  }
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return RunProcess(options);
}

}  // namespace kx::testing
