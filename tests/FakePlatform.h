// An in-memory stand-in for the platform: parameters, program path, date,
// lower-casing and output channels are whatever a test sets.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "Platform.h"

namespace kx::testing {

class StringChannel final : public OutputChannel {
 public:
  void Write(std::string_view data) override { pending.append(data); }
  void Flush() override {
    if (console) {
      Drain();
    }
  }
  void Drain() override {
    if (!pending.empty()) {
      writes.push_back(pending);
      delivered += pending;
      pending.clear();
    }
  }
  bool IsConsole() const override { return console; }
  bool IsUsable() const override { return usable; }

  // Everything written so far, delivered or still queued.
  std::string All() const { return delivered + pending; }

  bool console = false;
  bool usable = true;
  std::string delivered;            // what reached the device
  std::string pending;              // what is still queued
  std::vector<std::string> writes;  // each delivery to the device
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string> parameters = {}) : params(std::move(parameters)) {
    InstallPlatform(this);
  }
  ~FakePlatform() override { InstallPlatform(nullptr); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int ParamCount() const override { return static_cast<int>(params.size()); }
  std::string ParamStr(int index) const override {
    if (index < 1 || index > ParamCount()) {
      return {};
    }
    return params[static_cast<std::size_t>(index - 1)];
  }
  std::string ExecutablePath() const override { return executable_path; }
  PathRules GetPathRules() const override { return path_rules; }
  OutputChannel& StdOut() override { return out; }
  OutputChannel& StdErrHandle() override { return err; }
  int LocalDayOfWeek() const override { return day_of_week; }
  std::string LowerCase(std::string_view text) const override {
    std::string lower(text);
    for (char& c : lower) {
      const auto byte = static_cast<unsigned char>(c);
      if (latin1_lower && byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) {
        c = static_cast<char>(byte + 0x20);
      } else {
        c = static_cast<char>(std::tolower(byte));
      }
    }
    return lower;
  }

  std::vector<std::string> params;
  std::string executable_path = "/opt/tools/kx";
  PathRules path_rules{"/", nullptr};
  int day_of_week = 3;  // a Wednesday
  // Lower-case the Latin-1 capitals too, as a single-byte locale may.
  bool latin1_lower = false;
  StringChannel out;
  StringChannel err;
};

}  // namespace kx::testing
