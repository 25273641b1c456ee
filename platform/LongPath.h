// The "\\?\" form of a long Windows path, which the file calls accept at any
// length. Pure text work, so it is built and tested everywhere; the Windows
// services call it before every file call that takes a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Windows' MAX_PATH: it counts the terminating NUL, so a path of 259
// characters is the longest the plain file calls open.
inline constexpr std::size_t kMaxPath = 260;

// `path` in the form the file calls take at any length. A path shorter than
// kMaxPath is returned as it is. One of kMaxPath or more, when absolute, takes
// the "\\?\" prefix: "C:\dir\file" becomes "\\?\C:\dir\file" and the UNC
// path "\\server\share\file" becomes "\\?\UNC\server\share\file". Behind
// that prefix the system takes every character literally, so forward
// slashes are turned into backslashes, and "." and ".." are not resolved:
// `path` is a full path as the system reports it. A path already in that
// form, a device path ("\\.\"), a relative path and a path on the current
// directory of a drive ("C:file") are returned unchanged: the prefix would
// make them name something else.
std::wstring WithoutLengthLimit(std::wstring_view path);

}  // namespace kx
