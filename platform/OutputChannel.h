// The byte channel the listing and the modules write to, in a header of its
// own so that the engine needs nothing else of the system services.
#pragma once

#include <string_view>

namespace kx {

// Every line kx writes ends with CR LF, on every system: output is bytes,
// never translated.
inline constexpr std::string_view kLineEnd = "\r\n";

// A byte channel to a standard handle. Write() never fails visibly: when the
// device refuses bytes they are lost and the run goes on.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  // Queues bytes exactly as given (no line-end translation).
  virtual void Write(std::string_view bytes) = 0;
  // Asks for queued bytes to be written out; takes effect on a console only.
  virtual void Flush() = 0;
  // Writes out everything still queued, whatever the device.
  virtual void Drain() = 0;
  // True when the handle is an interactive character device (a console).
  virtual bool IsConsole() const = 0;
  // True when the handle is the null device, which keeps no byte: a write
  // there costs nothing, so producing the bytes is all a run's work.
  virtual bool Discards() const = 0;
  // False when the handle was not open when the process started.
  virtual bool IsUsable() const = 0;
};

}  // namespace kx
