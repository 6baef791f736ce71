#ifndef TIERLING_BASE_RUN_ERROR_H_
#define TIERLING_BASE_RUN_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tierling {

// The fatal errors a run can meet, numbered as the board's sysops know them.
// A fatal error's number is also the program's exit status.
enum class RunError : int {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  SubscriptOutOfRange = 9,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  FileNotFound = 53,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The report's text for an error, such as "File not found".
const char* messageText(RunError error);

// What the program was doing when it failed: the second half of the place
// shown after " at address ". The first half is the stage (see Stage).
enum class Operation : std::uint16_t {
  // File operations.
  OpenLines = 0x0101,
  OpenAppend = 0x0102,
  OpenWriteText = 0x0103,
  OpenBytes = 0x0104,
  OpenExistingBytes = 0x0105,
  FileLength = 0x0110,
  ReadBytes = 0x0111,
  WriteBytes = 0x0112,
  CutBack = 0x0113,
  CloseFile = 0x0114,
  FlushFile = 0x0115,
  FlushDirectory = 0x0116,
  RenameFile = 0x0117,
  RemoveFile = 0x0118,
  ResolvePath = 0x0119,
  ActAsOwner = 0x011A,  // the board owner's identity taken at the start
  // Value rules.
  RoundToInt16 = 0x0201,
  RoundToInt32 = 0x0202,
  ParseNumber = 0x0203,
  CharFromByte = 0x0204,
  OverwriteAt = 0x0205,
  EncodeLengthPrefixed = 0x0206,
  // Checks made by the stages themselves.
  CountConfigurationLines = 0x0301,
  ReadConfigurationLine = 0x0302,
  CheckTitleLength = 0x0303,
  CheckUserFileLength = 0x0304,
  // Anything that ran out of memory.
  AllocateMemory = 0x0401,
};

// The stages of a run, in run order: the first half of the reported place.
enum class Stage : std::uint16_t {
  Start = 0x0000,
  Banner = 0x0001,
  Configuration = 0x0002,
  Load = 0x0003,
  Ranking = 0x0004,
  Update = 0x0005,
  Log = 0x0006,
  Bulletin = 0x0007,
  Mail = 0x0008,
  Closing = 0x0009,
  Rollback = 0x000A,  // an earlier run's unfinished journal taken back, before the load
  Journal = 0x000B,   // the undo journal written before the first write, or marked after the last
  Undo = 0x000C,      // tierling --undo
};

// What a failure is about, for the line on standard error: `about` names the
// file (the DOS path as the board names it and the host path it resolved
// to) or the configuration line, `reason` the system's own reason or the
// value at fault. Either may be empty.
struct FailureDetail {
  std::string about;
  std::string reason;

  bool operator==(const FailureDetail&) const = default;
};

// The one way a run stops on a failure: thrown where the failure is met,
// caught only by the run driver, which reports it. Files close by RAII while
// it travels.
class FatalError : public std::exception {
 public:
  // Takes the detail of the innermost FailureSubject alive, if any.
  FatalError(RunError error, Operation operation);
  FatalError(RunError error, Operation operation, FailureDetail detail)
      : error_(error), operation_(operation), detail_(std::move(detail)) {}

  RunError error() const { return error_; }
  Operation operation() const { return operation_; }
  const FailureDetail& detail() const { return detail_; }
  const char* what() const noexcept override { return messageText(error_); }

 private:
  RunError error_;
  Operation operation_;
  FailureDetail detail_;
};

// While it lives, a FatalError thrown without a detail of its own is about
// `detail`: a stage names what it is working on (a configuration line, a
// user) for the failures that the value rules meet there. Subjects nest; the
// innermost counts. One thread only, like the run.
class FailureSubject {
 public:
  explicit FailureSubject(FailureDetail detail);
  ~FailureSubject();
  FailureSubject(const FailureSubject&) = delete;
  FailureSubject& operator=(const FailureSubject&) = delete;

  // The innermost subject alive, or null.
  static const FailureSubject* current();
  const FailureDetail& detail() const { return detail_; }

 private:
  const FailureDetail detail_;
  const FailureSubject* const outer_;
};

// The report's place: four hex digits for the stage, a colon, four for the operation.
std::string formatPlace(Stage stage, Operation operation);

}  // namespace tierling

#endif  // TIERLING_BASE_RUN_ERROR_H_
