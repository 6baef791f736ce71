// tierling-floor: the system calls a tierling run on the benchmark's board
// cannot do without, and next to nothing else, for scripts/bench to time
// side by side with the run. Run in the board's directory (the layout of
// scripts/make-large-board, every user flagged):
//
//   tierling-floor LOG_BYTES SCREEN_BYTES JOURNAL_BYTES
//
// It reads each input file with one read (TIERLING.CFG, the two templates,
// USERS.DAT), writes the undo journal TIERLING.UND (JOURNAL_BYTES in one
// write) and flushes it and its directory, writes each changed field of
// USERS.DAT with one write (record 1's title, then every user's level byte
// and title), and each output with one write: LOG_BYTES appended to the log,
// the bulletin of up to 15 rows, one text record and one header record per
// user appended to the message base, and SCREEN_BYTES to standard output.
// Each file it writes is flushed before it is closed, and the journal is
// marked at the end with a one-byte write, flushed, as a run flushes the
// board's files and marks its journal complete. The fields get back the
// bytes they held and the notices get filler of the right sizes: the calls
// and the amounts of the run, without the run's work. It checks nothing
// beyond the calls' results.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr long kRecordSize = 1567;
constexpr long kTitleOffset = 208;
constexpr long kTitleSize = 38;
constexpr long kLevelOffset = 451;
constexpr long kFirstUser = 2;
constexpr long kTextRecordSize = 355;
constexpr long kHeaderRecordSize = 326;
constexpr long kMaxRows = 15;

[[noreturn]] void fail(const char* what, const char* path) {
  std::fprintf(stderr, "tierling-floor: %s %s: %s\n", what, path, std::strerror(errno));
  std::exit(1);
}

int openFile(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot open", path);
  return fd;
}

void closeFile(int fd, const char* path) {
  if (close(fd) != 0) fail("cannot close", path);
}

// The file's writes on the disk, then the file closed.
void flushAndClose(int fd, const char* path) {
  if (fsync(fd) != 0) fail("cannot flush", path);
  closeFile(fd, path);
}

void writeAt(int fd, const char* bytes, long size, long offset, const char* path) {
  if (pwrite(fd, bytes, static_cast<size_t>(size), offset) != size) fail("cannot write", path);
}

void append(int fd, const char* bytes, long size, const char* path) {
  if (write(fd, bytes, static_cast<size_t>(size)) != size) fail("cannot write", path);
}

// One read of up to `size` bytes from the start of a file.
long readFile(const char* path, char* buffer, long size) {
  const int fd = openFile(path, O_RDONLY);
  const ssize_t got = pread(fd, buffer, static_cast<size_t>(size), 0);
  if (got < 0) fail("cannot read", path);
  closeFile(fd, path);
  return got;
}

// `count` copies of a record, back to back, in memory not cleared first.
std::unique_ptr<char[]> repeated(const char* record, long size, long count) {
  std::unique_ptr<char[]> bytes =
      std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size * count));
  for (long k = 0; k < count; ++k) std::memcpy(bytes.get() + k * size, record, size);
  return bytes;
}

void appendFile(const char* path, const char* bytes, long size) {
  const int fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND);
  append(fd, bytes, size, path);
  flushAndClose(fd, path);
}

constexpr const char* kJournalPath = "TIERLING.UND";
constexpr long kJournalStateOffset = 18;

// The journal whole in one write, flushed, and its new directory entry.
void writeJournal(long size) {
  const std::string journal(static_cast<size_t>(size), 'U');
  const int fd = openFile(kJournalPath, O_WRONLY | O_CREAT | O_TRUNC);
  append(fd, journal.data(), size, kJournalPath);
  flushAndClose(fd, kJournalPath);
  const int directory = openFile(".", O_RDONLY | O_DIRECTORY);
  flushAndClose(directory, ".");
}

void markJournal() {
  const int fd = openFile(kJournalPath, O_WRONLY);
  writeAt(fd, "C", 1, kJournalStateOffset, kJournalPath);
  flushAndClose(fd, kJournalPath);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tierling-floor LOG_BYTES SCREEN_BYTES JOURNAL_BYTES\n");
    return 2;
  }
  const long logBytes = std::atol(argv[1]);
  const long screenBytes = std::atol(argv[2]);
  const long journalBytes = std::atol(argv[3]);

  char configuration[65536];
  readFile("TIERLING.CFG", configuration, sizeof configuration);
  char text[kTextRecordSize] = {};
  char header[kHeaderRecordSize] = {};
  readFile("emailsup.dat", text, kTextRecordSize);
  readFile("hdrsup.dat", header, kHeaderRecordSize);

  const char* usersPath = "BBS/DATA/USERS.DAT";
  const int users = openFile(usersPath, O_RDWR);
  struct stat info {};
  if (fstat(users, &info) != 0) fail("cannot stat", usersPath);
  const long lastUser = (info.st_size - 734) / kRecordSize;
  const long records = lastUser >= kFirstUser ? lastUser - kFirstUser + 1 : 0;
  std::unique_ptr<char[]> bytes =
      std::make_unique_for_overwrite<char[]>(static_cast<size_t>(info.st_size));
  if (pread(users, bytes.get(), static_cast<size_t>(info.st_size), 0) != info.st_size) {
    fail("cannot read", usersPath);
  }
  writeJournal(journalBytes);
  const long recordOneTitle = kRecordSize + kTitleOffset;
  writeAt(users, bytes.get() + recordOneTitle, kTitleSize, recordOneTitle, usersPath);
  for (long i = kFirstUser; i <= lastUser; ++i) {
    const long level = i * kRecordSize + kLevelOffset;
    const long title = i * kRecordSize + kTitleOffset;
    writeAt(users, bytes.get() + level, 1, level, usersPath);
    writeAt(users, bytes.get() + title, kTitleSize, title, usersPath);
  }
  flushAndClose(users, usersPath);

  const std::string log(static_cast<size_t>(logBytes), ' ');
  appendFile("BBS/LOGS/RANKLOG.TXT", log.data(), logBytes);

  if (records > 0) {
    const long rows = records < kMaxRows ? records : kMaxRows;
    const std::string bulletin(static_cast<size_t>(513 + 100 * rows), ' ');
    const char* bulletinPath = "BBS/MISC/PROMOTED.ANS";
    const int fd = openFile(bulletinPath, O_WRONLY | O_CREAT | O_TRUNC);
    append(fd, bulletin.data(), static_cast<long>(bulletin.size()), bulletinPath);
    flushAndClose(fd, bulletinPath);

    const std::unique_ptr<char[]> texts = repeated(text, kTextRecordSize, records);
    const std::unique_ptr<char[]> headers = repeated(header, kHeaderRecordSize, records);
    appendFile("BBS/MSGS/EMAIL.DAT", texts.get(), kTextRecordSize * records);
    appendFile("BBS/MSGS/EMAIL.HDR", headers.get(), kHeaderRecordSize * records);
  }

  markJournal();

  const std::string screen(static_cast<size_t>(screenBytes), ' ');
  if (write(STDOUT_FILENO, screen.data(), screen.size()) < 0) return 1;
  return 0;
}
