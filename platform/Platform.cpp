#include "Platform.h"

#include <cstdlib>

namespace kx {
namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& Sys() {
  if (g_platform == nullptr) {
    std::abort();  // a programming error: nothing installed a platform
  }
  return *g_platform;
}

void InstallPlatform(Platform* platform) {
  g_platform = platform;
}

}  // namespace kx
