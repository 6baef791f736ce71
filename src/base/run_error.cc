/*
 * Gives errors and places their report text, and keeps the chain of live FailureSubjects from
 * which a FatalError without its own detail takes one. Each subject puts itself at the head and
 * restores the one before it when destroyed, so subjects must end in reverse order of their
 * creation.
 */
#include "base/run_error.h"

#include <cstdio>
#include <utility>

namespace tierling {

const char* messageText(RunError error) {
  switch (error) {
    case RunError::IllegalFunctionCall: return "Illegal function call";
    case RunError::Overflow: return "Overflow";
    case RunError::OutOfMemory: return "Out of memory";
    case RunError::SubscriptOutOfRange: return "Subscript out of range";
    case RunError::TypeMismatch: return "Type mismatch";
    case RunError::OutOfStringSpace: return "Out of string space";
    case RunError::FileNotFound: return "File not found";
    case RunError::DeviceIoError: return "Device I/O error";
    case RunError::DiskFull: return "Disk full";
    case RunError::InputPastEndOfFile: return "Input past end of file";
    case RunError::BadFileName: return "Bad file name";
    case RunError::TooManyFiles: return "Too many files";
    case RunError::DeviceUnavailable: return "Device unavailable";
    case RunError::PermissionDenied: return "Permission denied";
    case RunError::DiskNotReady: return "Disk not ready";
    case RunError::DiskMediaError: return "Disk-media error";
    case RunError::PathFileAccessError: return "Path/File access error";
    case RunError::PathNotFound: return "Path not found";
  }
  // Reached only by a value that is none of the enumerators, such as a cast number.
  return "Device I/O error";
}

namespace {

const FailureSubject* innermostSubject = nullptr;

}  // namespace

FatalError::FatalError(RunError error, Operation operation) : error_(error), operation_(operation) {
  // The detail is copied, because the subject may be destroyed by unwinding before the error is
  // reported.
  if (const FailureSubject* subject = FailureSubject::current()) detail_ = subject->detail();
}

FailureSubject::FailureSubject(FailureDetail detail)
    : detail_(std::move(detail)), outer_(innermostSubject) {
  innermostSubject = this;
}

FailureSubject::~FailureSubject() { innermostSubject = outer_; }

const FailureSubject* FailureSubject::current() { return innermostSubject; }

std::string formatPlace(Stage stage, Operation operation) {
  // Both enumerations are 16 bits wide, so the text is at most 9 characters and a terminating
  // zero.
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(stage),
                static_cast<unsigned>(operation));
  return text;
}

}  // namespace tierling
