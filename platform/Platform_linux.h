// What is Linux's own in the platform, apart from the system calls so that
// tests can drive it.
#pragma once

#include <string>

namespace kx::linux_system {

// The path of the running program as /proc/self/exe names it, without the
// kernel's " (deleted)" marker of a program file removed after it started:
// the marker is dropped when the path with it does not `exists` (a file
// really named "kx (deleted)" keeps its name).
std::string WithoutDeletedMarker(std::string path, bool (*exists)(const std::string& path));

}  // namespace kx::linux_system
