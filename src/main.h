// The main program: the choice of run mode, the computing run with its
// listing, the version mode, the fatal-error report and the exit codes.
#pragma once

#include <cstdint>
#include <string_view>

#include "ListingFormatter.h"
#include "Misc_Utilities.h"
#include "Platform.h"

namespace kx {

inline constexpr std::int32_t MinLimit = 2;
inline constexpr std::int32_t MaxLimit = 268435456;  // 2^28
// The line width of the listing, the engine's (ListingFormatter.h), so the
// formatter's fast path always knows the console's shape.
inline constexpr auto ConsoleWidth = static_cast<std::int32_t>(kConsoleLineWidth);

// Reads `text` as a 32-bit integer: blanks first, then decimal with an
// optional sign, or hexadecimal after "$", "x", "X", "0x" or "0X" (at most
// eight significant digits, 0x80000000 and up read as negative). Nothing may
// follow the last digit. Returns false, leaving `value` alone, otherwise.
bool ReadInteger(std::string_view text, std::int32_t& value);

// Reads the computing run's parameters: N from the first (-1 when it is no
// integer) and the quiet flag from the second. True when the parameters have
// the shape of a computing run (N >= 0 alone, or N and a quiet switch); the
// range of N is the caller's to test.
bool ReadArguments(std::int32_t& N, bool& Quiet);

// Number of decimal digits of the whole part of x, for x >= 1.
std::int32_t NumberOfDigits(long double x);

// The largest k <= n whose entry in `sieve` is marked (1 when none is).
std::int32_t LargestMarked(const TSieveResultArray& sieve, std::int32_t n);

// Writes the listing of every prime marked in sieve[0..n], `largest` being
// the largest of them: right-aligned in as many columns as `largest` has
// digits, ", " between numbers, "." after the last, a line end
// after every full line of ConsoleWidth characters and one at the end. Each
// number is written and flushed as soon as it is formed, as a console needs
// (a file or a pipe gets the listing from SievedListing instead).
void WriteListing(OutputChannel& out, const TSieveResultArray& sieve, std::int32_t n,
                  std::int32_t prime_count, std::int32_t largest);

// Keeps the engine's variants to those a processor of the class the
// platform names runs (KX_CPU); a name that is no class, or none, leaves
// every variant the processor runs. Bytes never change with it, only speed.
void KeepToProcessorClass();

// Runs the program once against the installed platform: the processor
// class, module start-up, the main block inside the top-level guard, module
// shut-down. Returns the exit code (0, or 1 after the fatal-error report).
int RunProgram();

}  // namespace kx
