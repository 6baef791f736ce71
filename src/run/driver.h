#ifndef TIERLING_RUN_DRIVER_H_
#define TIERLING_RUN_DRIVER_H_

namespace tierling {

class Clock;
class Display;
class FileSystem;
class Terminal;

// What a run works with; owned by the caller.
struct RunPlatform {
  FileSystem& files;
  Display& display;
  Terminal& terminal;
  Clock& clock;
};

// One ranking pass from the banner to "All done!". Returns the exit status:
// 0 after a normal end, the error's number after a fatal error report.
int runTierling(RunPlatform& platform);

}  // namespace tierling

#endif  // TIERLING_RUN_DRIVER_H_
