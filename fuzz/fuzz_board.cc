/*
 * Lays a small board in a memory file system, runs the whole program over it and aborts at the
 * first check that fails. runWholeBoard adds the configuration and the templates, has placeBoard
 * put USERS.DAT and the directories where the configuration's own lines point, runs, and then
 * compares the files with what went in. The small-board functions give the fuzz targets
 * well-formed input to start from, or to hold fixed while another file varies.
 */
#include "fuzz_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/run_error.h"
#include "config/configuration.h"
#include "testing/in_process_run.h"
#include "testing/memory_file_system.h"

namespace tierling::testing {
namespace {

constexpr char kConfigurationFile[] = "tierling.cfg";
constexpr char kHeaderTemplate[] = "hdrsup.dat";
constexpr char kTextTemplate[] = "emailsup.dat";

// The fatal error whose number is `status`, if there is one.
std::optional<RunError> runErrorNumbered(int status) {
  using enum RunError;
  // A status that matches nothing here fails runWholeBoard's check, so a RunError that a run may
  // end with has to be in this list.
  for (const RunError error :
       {IllegalFunctionCall, Overflow, OutOfMemory, SubscriptOutOfRange, TypeMismatch,
        OutOfStringSpace, FileNotFound, DeviceIoError, DiskFull, InputPastEndOfFile, BadFileName,
        TooManyFiles, DeviceUnavailable, PermissionDenied, DiskNotReady, DiskMediaError,
        PathFileAccessError, PathNotFound}) {
    if (static_cast<int>(error) == status) return error;
  }
  return std::nullopt;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Two directories, then title, level and minimum score for each rank, then record 1's title: 2 + 3
// * 3 + 1 = 12 lines. configurationWithNumber counts on this order.
std::vector<std::string> smallConfigurationLines() {
  return {"BBS\\DATA", "BBS", "Novice", "10", "0",   "Regular",
          "20",        "100", "Elite",  "50", "500", "Sysop"};
}

// Made-up bytes of the board's own that no stage may change.
std::string filler(std::size_t size, std::size_t seed) {
  std::string bytes(size, '\0');
  // Values stay between 0 and 250, and the seed shifts the start: seed 1 gives 7, 38, 69 and so
  // on.
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 31 + seed * 7) % 251);
  return bytes;
}

// Writes a length byte and then the text, in place: "Dee" becomes 3, D, e, e, and the rest of the
// field keeps its filler. The text must lie inside the file.
void putText(std::string& file, std::int64_t offset, std::string_view text) {
  file[static_cast<std::size_t>(offset)] = static_cast<char>(text.size());
  file.replace(static_cast<std::size_t>(offset + 1), text.size(), text);
}

struct SmallUser {
  const char* name;
  int score;
  int level;
  const char* title;
};

// Raised to Novice; up to date; Elite by the title rule; raised with a wrong title.
const SmallUser kSmallUsers[] = {
    {"Ann Arbor", 50, 5, ""},
    {"Bob Modem", 150, 20, "Regular"},
    {"Cy Sysadmin", 900, 60, "Regular"},
    {"Dee", 0, 0, "Elite"},
};

std::string makeSmallUserFile() {
  // Users start at record 2, so four of them end at record 5. A user added to kSmallUsers needs
  // this raised by one, or its record falls past the end of the file.
  constexpr std::int32_t kLast = 5;
  std::string file = filler(static_cast<std::size_t>(kRecord * (kLast + 1)), 3);
  putText(file, kRecord + kTitle, "Old title");
  std::int32_t record = 2;
  for (const SmallUser& user : kSmallUsers) {
    const std::int64_t base = record * kRecord;
    putText(file, base, user.name);
    putText(file, base + kTitle, user.title);
    // Low byte first: 900 is stored as 132, then 3, since 3 * 256 + 132 = 900.
    file[static_cast<std::size_t>(base + kScore)] = static_cast<char>(user.score % 256);
    file[static_cast<std::size_t>(base + kScore + 1)] = static_cast<char>(user.score / 256);
    file[static_cast<std::size_t>(base + kLevel)] = static_cast<char>(user.level);
    ++record;
  }
  return file;
}

// A missing file counts as empty, so a run that sent no message passes as zero records on both
// sides.
std::string fileOrEmpty(const MemoryFileSystem& files, std::string_view path) {
  return files.isFile(path) ? files.contents(path) : std::string();
}

// Where the board's files go: the directories the configuration's first two
// lines name, when they are valid paths.
struct BoardPlaces {
  // Set only after addFile has taken the path, so a refused path leaves nothing to compare after
  // the run.
  std::optional<std::string> userFile;
  std::optional<std::string> systemDir;
};

// Runs `place`, passing over a path that the file system refuses: the run
// meets the same refusal itself.
template <typename Place>
void placeIfValid(Place place) {
  try {
    place();
  } catch (const FatalError&) {
  }
}

BoardPlaces placeBoard(MemoryFileSystem& files, std::string_view configuration,
                       std::string_view users) {
  BoardPlaces places;
  std::vector<std::string> lines;
  // When reading fails, lines stays empty, both blocks below are passed over and neither place is
  // set.
  placeIfValid([&] { lines = readConfigurationLines(configuration, 2); });
  if (!lines.empty()) {
    placeIfValid([&] {
      files.addFile(lines[0] + "\\USERS.DAT", users);
      places.userFile = lines[0] + "\\USERS.DAT";
    });
  }
  if (lines.size() == 2) {
    places.systemDir = lines[1];
    for (const char* dir : {"\\LOGS", "\\MISC", "\\MSGS"}) {
      placeIfValid([&] { files.addDirectory(lines[1] + dir); });
    }
  }
  return places;
}

void expectMessageBasePaired(const MemoryFileSystem& files, const std::string& systemDir) {
  try {
    const std::string headers = fileOrEmpty(files, systemDir + "\\msgs\\email.hdr");
    const std::string texts = fileOrEmpty(files, systemDir + "\\msgs\\email.dat");
    expect(headers.size() % EmailHdr::kRecord == 0, "email.hdr holds whole records");
    expect(texts.size() % EmailDat::kRecord == 0, "email.dat holds whole records");
    expect(headers.size() / EmailHdr::kRecord == texts.size() / EmailDat::kRecord,
           "email.hdr and email.dat hold the same number of messages");
  } catch (const FatalError&) {
    // Not a valid path: no message base was written.
  }
}

}  // namespace

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::string smallConfiguration() { return joinLines(smallConfigurationLines()); }

std::string configurationWithNumber(std::string_view number) {
  std::vector<std::string> lines = smallConfigurationLines();
  lines[6] = std::string(number);
  lines[7] = std::string(number);
  return joinLines(lines);
}

std::string smallUserFile() {
  static const std::string file = makeSmallUserFile();
  return file;
}

std::optional<BoardInput> splitBoardInput(std::string_view data) {
  const std::size_t at = data.find(kBoardSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the first separator splits: found at 100, it leaves bytes 0 to 99 as the configuration
  // and starts the users at 113.
  return BoardInput{data.substr(0, at), data.substr(at + kBoardSeparator.size())};
}

std::int32_t expectedLastUser(std::int64_t length) {
  // Division rounds toward zero, so without this test a length of 733 would give record 0 instead
  // of none. Beyond it, kRecord + 733 still gives 0 and kRecord + 734 gives 1.
  if (length < 734) return -1;
  return static_cast<std::int32_t>((length - 734) / kRecord);
}

// Walks the file with from as the end of the last writable field and compares the gap up to the
// next one. Fields must therefore be named in rising order, title before level; one named late
// would already have been compared as fixed.
void expectOnlyUpdateFieldsChanged(std::string_view before, std::string_view after) {
  expect(before.size() == after.size(), "USERS.DAT keeps its length");
  const std::int32_t lastUser = expectedLastUser(static_cast<std::int64_t>(before.size()));
  if (lastUser < 0 || lastUser > kMaxLastUser) {
    expect(before == after, "a user file refused at loading is not written");
    return;
  }
  // The stretches between the writable fields must be equal, compared a
  // stretch at a time: a loop over every byte would dominate each run.
  const auto size = static_cast<std::int64_t>(before.size());
  std::int64_t from = 0;
  const auto fixedUpTo = [&](std::int64_t to) {
    // A file that holds only record 0 can end before record 1's title: the cut to size compares it
    // whole, and from < to then keeps substr from starting past the end.
    to = std::min(to, size);
    if (from < to && before.substr(from, to - from) != after.substr(from, to - from)) {
      std::fprintf(stderr, "USERS.DAT changed between bytes %lld and %lld\n",
                   static_cast<long long>(from), static_cast<long long>(to));
      expect(false, "the update writes only the title fields and the level bytes");
    }
  };
  const auto writable = [&](std::int64_t start, std::int64_t count) {
    fixedUpTo(start);
    from = std::max(from, start + count);
  };
  writable(kRecord + kTitle, kTextField);
  for (std::int32_t j = 2; j <= lastUser; ++j) {
    writable(j * kRecord + kTitle, kTextField);
    writable(j * kRecord + kLevel, 1);
  }
  // The tail after the last writable field, with any trailing piece too short to count as a
  // record.
  fixedUpTo(size);
}

void runWholeBoard(std::string_view configuration, std::string_view users) {
  MemoryFileSystem files;
  static const std::string headerTemplate = filler(EmailHdr::kRecord, 1);
  static const std::string textTemplate = filler(EmailDat::kRecord, 2);
  files.addFile(kConfigurationFile, configuration);
  files.addFile(kHeaderTemplate, headerTemplate);
  files.addFile(kTextTemplate, textTemplate);
  const BoardPlaces places = placeBoard(files, configuration, users);

  const InProcessRun run = runInProcess(files);
  const std::vector<std::string>& events = run.events;

  expect(files.openFiles() == 0, "no file is open after the run");
  expect(files.mostOpenAtOnce() <= 2, "at most two files are open at once");
  expect(!events.empty() && events.front() == "banner", "the banner comes first");
  if (run.status == 0) {
    expect(run.output.empty(), "a normal end writes no report");
    expect(std::find(events.begin(), events.end(), "closing") != events.end(),
           "a normal end shows the closing line");
  } else {
    const std::optional<RunError> error = runErrorNumbered(run.status);
    // expect does not return when this fails, so *error below holds a value.
    expect(error.has_value(), "the exit status is 0 or a fatal error's number");
    expect(run.output.find(messageText(*error)) != std::string::npos,
           "a fatal error is reported with its message");
  }
  // From here on the checks apply to both endings, so a run stopped partway by a fatal error is
  // held to them too.
  expect(files.contents(kConfigurationFile) == configuration, "TIERLING.CFG is never written");
  expect(files.contents(kHeaderTemplate) == headerTemplate, "hdrsup.dat is never written");
  expect(files.contents(kTextTemplate) == textTemplate, "emailsup.dat is never written");
  if (places.userFile) expectOnlyUpdateFieldsChanged(users, files.contents(*places.userFile));
  if (places.systemDir) expectMessageBasePaired(files, *places.systemDir);
}

}  // namespace tierling::testing
