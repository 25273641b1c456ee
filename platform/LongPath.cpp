#include "LongPath.h"

#include <algorithm>

namespace kx {
namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "\\?\" and "\\.\", with either slash: the system's own forms, which
// reach past the length limit already or name a device; a prefix before them
// would name another file.
bool IsDevicePath(std::wstring_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]);
}

}  // namespace

std::wstring WithoutLengthLimit(std::wstring_view path) {
  if (path.size() < kMaxPath || IsDevicePath(path)) {
    return std::wstring(path);
  }
  std::wstring prefixed;
  if (IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    prefixed = std::wstring(L"\\\\?\\UNC\\") + std::wstring(path.substr(2));
  } else if (IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    prefixed = std::wstring(L"\\\\?\\") + std::wstring(path);
  } else {
    return std::wstring(path);
  }
  std::replace(prefixed.begin(), prefixed.end(), L'/', L'\\');
  return prefixed;
}

}  // namespace kx
