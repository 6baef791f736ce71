#ifndef TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_
#define TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_

#include <windows.h>

#include <memory>
#include <string_view>

namespace tierling {

// Writes the screen's UTF-8 bytes, with the virtual-terminal sequences the
// screen is drawn with, to a console, through the console's own functions:
// cursor positions, colours and clearing as calls, text as UTF-16. Every
// Windows console takes those (from Windows 7 to Windows Terminal, and
// wine's); the colours the console had come back when the writer ends.
class ConsoleWriter {
 public:
  ConsoleWriter() = default;
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;
  virtual ~ConsoleWriter() = default;

  virtual void write(std::string_view bytes) = 0;
};

std::unique_ptr<ConsoleWriter> newConsoleWriter(HANDLE console);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_
