// Prints the bytes of bits per segment the wheel sieve takes on the
// processor this runs on, as kx's sieve does: a suite that runs kx under an
// emulated processor finds that processor's segment edges from it.
#include <cstdio>

#include "WheelSieve.h"

int main() {
  std::printf("%zu\n", kx::WheelSieve::DefaultBytesPerSegment());
  return 0;
}
