// Process entry: sets up the real platform, runs the program, then shuts the
// runtime down by writing out what standard output still holds.
#include "Platform.h"
#include "main.h"

int main(int argc, char** argv) {
  auto platform = kx::CreateSystemPlatform(argc, argv);
  kx::InstallPlatform(platform.get());
  const int exit_code = kx::RunProgram();
  platform->StdOut().Drain();
  return exit_code;
}
