/*
 * Lays out on disk the files that one run of the program reads, and works out the paths under
 * which they are found later. A table gives each file its directory and the program's own name for
 * it; spelt() applies the layout's letter case, and path() joins the result to the root for
 * reading and writing. build() makes the directories first, then the input files, then, if asked,
 * the leftovers of an earlier run, and sets the times last. Filler comes from seeded generators,
 * so equal plans and seeds give equal bytes.
 */
#include "testing/board_builder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "testing/host_files.h"
#include "testing/record_layout.h"

namespace tierling::testing {
namespace {

namespace fs = std::filesystem;

// Every file's time after age(): 9 September 2001.
constexpr std::time_t kLongAgo = 1000000000;

struct FileName {
  std::optional<BoardDir> dir;  // none: the current directory
  std::string_view name;        // as the program names it
  bool createdByRun;            // the program creates it when it is missing
};

FileName fileName(BoardFile file) {
  switch (file) {
    case BoardFile::Configuration: return {std::nullopt, "tierling.cfg", false};
    case BoardFile::Users: return {BoardDir::Data, "users.dat", false};
    case BoardFile::HeaderTemplate: return {std::nullopt, "hdrsup.dat", false};
    case BoardFile::TextTemplate: return {std::nullopt, "emailsup.dat", false};
    case BoardFile::Log: return {BoardDir::Logs, "RANKLOG.TXT", true};
    case BoardFile::Bulletin: return {BoardDir::Misc, "promoted.ans", true};
    case BoardFile::Headers: return {BoardDir::Msgs, "email.hdr", true};
    case BoardFile::Texts: return {BoardDir::Msgs, "email.dat", true};
  }
  return {std::nullopt, "", false};
}

// One entry per path component, so that spelt() treats each on its own: Logs becomes Bbs/Sys/Logs
// under Mixed.
std::vector<std::string_view> dirNames(BoardDir dir) {
  switch (dir) {
    case BoardDir::Data: return {"bbs", "data"};
    case BoardDir::System: return {"bbs", "sys"};
    case BoardDir::Logs: return {"bbs", "sys", "LOGS"};
    case BoardDir::Misc: return {"bbs", "sys", "misc"};
    case BoardDir::Msgs: return {"bbs", "sys", "msgs"};
  }
  return {};
}

// A text field: the length byte, the text, filler behind it.
std::string textField(std::string_view text, std::mt19937& rng) {
  // One byte of the field holds the length, so the text can fill at most the rest.
  if (text.size() > UsersDat::kTextField - 1)
    throw std::invalid_argument("text too long for a field");
  std::string field(UsersDat::kTextField, '\0');
  putLengthPrefixed(field, 0, text);
  // Starts behind the length byte and the text: "Ada Byron" takes bytes 0 to 9, filler begins at
  // 10.
  for (std::size_t k = text.size() + 1; k < field.size(); ++k)
    field[k] = static_cast<char>(rng() & 0xFF);
  return field;
}

std::string filler(std::size_t count, std::mt19937& rng) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Fills the whole record first and lays the known fields over it. Each replacement is exactly as
// long as the field it replaces, so the record keeps its size and the later offsets stay right.
std::string userRecord(const BoardUser& user, std::mt19937& rng) {
  std::string record = filler(UsersDat::kRecord, rng);
  record.replace(UsersDat::kName, UsersDat::kTextField, textField(user.name, rng));
  record.replace(UsersDat::kTitle, UsersDat::kTextField, textField(user.title, rng));
  // Low byte first: a score of 300 is stored as 0x2C, 0x01. Bits above the sixteenth are dropped.
  record[UsersDat::kScore] = static_cast<char>(user.score & 0xFF);
  record[UsersDat::kScore + 1] = static_cast<char>((user.score >> 8) & 0xFF);
  record[UsersDat::kLevel] = static_cast<char>(user.level);
  return record;
}

// An earlier run's block, closed with an end-of-file mark and two stray
// bytes behind it, as an old editor may have left them.
std::string oldLogBytes() {
  return "\r\n   ---- Tierling v3.0 Log File for: 03-14-1994 at 23:10:05\r\n\r\n"
         "Old Timer was promoted to a Member\r\n\x1aZZ";
}

}  // namespace

BoardFixture::BoardFixture(std::string root, BoardLayout layout)
    : root_(std::move(root)), layout_(layout) {}

// Under Mixed, a letter is a capital at the start and after any non-letter, so "email.hdr" gives
// "Email.Hdr" and "RANKLOG.TXT" gives "Ranklog.Txt".
std::string BoardFixture::spelt(std::string_view name) const {
  std::string out(name);
  bool wordStart = true;
  for (char& ch : out) {
    const bool letter = std::isalpha(static_cast<unsigned char>(ch)) != 0;
    switch (layout_.nameCase) {
      case NameCase::AsProgramNames: break;
      case NameCase::Upper:
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        break;
      case NameCase::Mixed:
        ch = static_cast<char>(wordStart ? std::toupper(static_cast<unsigned char>(ch))
                                         : std::tolower(static_cast<unsigned char>(ch)));
        break;
    }
    wordStart = !letter;
  }
  return out;
}

std::string BoardFixture::relative(BoardDir dir) const {
  std::string out;
  for (std::string_view name : dirNames(dir)) out += (out.empty() ? "" : "/") + spelt(name);
  return out;
}

// The directories follow the layout even with asProgramNames, since build() has already made them
// so; only the last component changes, as in BBS/SYS/MSGS/email.hdr under Upper.
std::string BoardFixture::spelt(BoardFile file, bool asProgramNames) const {
  const FileName name = fileName(file);
  const std::string dir = name.dir ? relative(*name.dir) + "/" : "";
  return dir + (asProgramNames ? std::string(name.name) : spelt(name.name));
}

std::string BoardFixture::relative(BoardFile file) const {
  std::string onBoard = spelt(file, false);
  // The answer depends on what is on disk at the time of the call. The link itself is examined, so
  // a dangling symbolic link still counts as present.
  if (fileName(file).createdByRun && !fs::exists(fs::symlink_status(root_ + "/" + onBoard))) {
    return spelt(file, true);
  }
  return onBoard;
}

std::string BoardFixture::path(BoardFile file) const { return root_ + "/" + relative(file); }
std::string BoardFixture::path(BoardDir dir) const { return root_ + "/" + relative(dir); }

// Takes the layout's separator but not its letter case: under Upper the configuration still says
// bbs and data while the disk has BBS/DATA.
std::string BoardFixture::configuredDataDir() const {
  return std::string("bbs") + layout_.separator + "data";
}

std::string BoardFixture::configuredSystemDir() const {
  return std::string("bbs") + layout_.separator + "sys";
}

// The order is the format: two directories, three lines per rank, then the title of record one.
// Three ranks give 2 + 9 + 1 = 12 lines, with no count of ranks written.
std::vector<std::string> BoardFixture::configurationLines(const BoardPlan& plan) const {
  std::vector<std::string> lines = {configuredDataDir(), configuredSystemDir()};
  for (const BoardRank& rank : plan.ranks) {
    lines.push_back(rank.name);
    lines.push_back(std::to_string(rank.level));
    lines.push_back(std::to_string(rank.minScore));
  }
  lines.push_back(plan.recordOneTitle);
  return lines;
}

void BoardFixture::writeConfiguration(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  writeFile(BoardFile::Configuration, bytes);
}

void BoardFixture::writeFile(BoardFile file, std::string_view bytes) const {
  writeHostFile(path(file), bytes);
}

std::string BoardFixture::readFile(BoardFile file) const { return readHostFile(path(file)); }

void BoardFixture::build(const BoardPlan& plan) const {
  // System needs no entry, because create_directories makes missing parents and the other three
  // lie below it.
  for (BoardDir dir : {BoardDir::Data, BoardDir::Logs, BoardDir::Misc, BoardDir::Msgs}) {
    fs::create_directories(path(dir));
  }
  writeConfiguration(configurationLines(plan));
  writeFile(BoardFile::Users, userFileBytes(plan));
  // A header template shorter than its record, a text template longer.
  writeFile(BoardFile::HeaderTemplate, fillerBytes(300, 7));
  writeFile(BoardFile::TextTemplate, fillerBytes(380, 8));
  if (!layout_.oldNotices) {
    age();
    return;
  }
  // Bypasses writeFile(), whose path() would pick the program's spelling for a file not yet there:
  // under Upper, promoted.ans in place of PROMOTED.ANS.
  const auto writeOld = [&](BoardFile file, std::string_view bytes) {
    writeHostFile(root_ + "/" + spelt(file, false), bytes);
  };
  writeOld(BoardFile::Log, oldLogBytes());
  // Longer than any new bulletin, which must cut it.
  writeOld(BoardFile::Bulletin, "\x1b[2JLast week's bulletin\r\n" + std::string(2500, '.'));
  writeOld(BoardFile::Headers, fillerBytes(2 * EmailHdr::kRecord, 9));
  writeOld(BoardFile::Texts, fillerBytes(2 * EmailDat::kRecord, 10));
  age();
}

// Covers directories as well as files, but not the root itself, which the iterator does not yield.
// A symbolic link has its own times set, not its target's. Must follow the last write, or that
// file keeps a recent time.
void BoardFixture::age() const {
  const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
    if (utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::runtime_error("cannot set the time of " + entry.path().string());
    }
  }
}

std::string fillerBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  return filler(count, rng);
}

// One generator runs through the whole file, and a field's filler depends on its text's length, so
// a longer name also changes the filler of every later record. The first user starts at 2 *
// kRecord.
std::string userFileBytes(const BoardPlan& plan, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes = filler(2 * UsersDat::kRecord, rng);
  for (const BoardUser& user : plan.users) bytes += userRecord(user, rng);
  return bytes;
}

// The expected values follow from the ranks: 130 reaches 120, so rank 3, and level 20 rises to 35;
// 7 reaches only 5, so rank 1, and 5 rises to 15; 50 reaches 40, so rank 2, where level 60 already
// exceeds 25 and stays.
BoardPlan threeFlaggedUsers() {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}, {"Poster", 35, 120}};
  plan.recordOneTitle = "Sysop";
  plan.users = {
      {"Ada Byron", 130, 20, "Member", 3, 35},
      {"Ned Newbie", 7, 5, "", 1, 15},
      {"Fallen Star", 50, 60, "Poster", 2, 60},
  };
  return plan;
}

}  // namespace tierling::testing
