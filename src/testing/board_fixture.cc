#include "testing/board_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tierling::testing {
namespace {

namespace fs = std::filesystem;

// USERS.DAT: 1567-byte records; the fields a run reads and writes.
constexpr std::size_t kRecord = 1567;
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kTitleOffset = 208;
constexpr std::size_t kScoreOffset = 429;
constexpr std::size_t kLevelOffset = 451;
constexpr std::size_t kTextField = 38;  // a length byte and 37 characters
constexpr std::size_t kRecordOneTitleEnd = kRecord + kTitleOffset + kTextField;

constexpr std::size_t kHeaderSize = 326;
constexpr std::size_t kTextSize = 355;
constexpr std::size_t kShownUsers = 15;
constexpr std::size_t kMarkSearch = 128;
constexpr char kEndOfFileMark = 26;

constexpr std::string_view kClockMask = "MM-DD-YYYY at HH:MM:SS";
constexpr std::string_view kLogHeaderLead = "   ---- Tierling v3.0 Log File for: ";

// Every file's time after age(): 9 September 2001.
constexpr std::time_t kLongAgo = 1000000000;
constexpr uid_t kNobody = 65534;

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

std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeHostFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string rankName(const BoardPlan& plan, int rank) {
  return rank == 0 ? std::string() : plan.ranks.at(static_cast<std::size_t>(rank - 1)).name;
}

int recordOf(std::size_t userIndex) { return static_cast<int>(userIndex) + 2; }

// `text` cut or padded with blanks to `width`.
std::string fixed(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(width, text.size())));
  out.resize(width, ' ');
  return out;
}

void put(std::string& bytes, std::size_t offset, std::string_view piece) {
  bytes.replace(offset, piece.size(), piece);
}

std::string lengthPrefixed(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

// A text field: the length byte, the text, filler behind it.
std::string textField(std::string_view text, std::mt19937& rng) {
  if (text.size() > kTextField - 1) throw std::invalid_argument("text too long for a field");
  std::string field = lengthPrefixed(text);
  while (field.size() < kTextField) field += static_cast<char>(rng() & 0xFF);
  return field;
}

std::string filler(std::size_t count, std::mt19937& rng) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng() & 0xFF);
  return bytes;
}

std::string userRecord(const BoardUser& user, std::mt19937& rng) {
  std::string record = filler(kRecord, rng);
  put(record, kNameOffset, textField(user.name, rng));
  put(record, kTitleOffset, textField(user.title, rng));
  record[kScoreOffset] = static_cast<char>(user.score & 0xFF);
  record[kScoreOffset + 1] = static_cast<char>((user.score >> 8) & 0xFF);
  record[kLevelOffset] = static_cast<char>(user.level);
  return record;
}

// An earlier run's block, closed with an end-of-file mark and two stray
// bytes behind it, as an old editor may have left them.
std::string oldLogBytes() {
  return "\r\n   ---- Tierling v3.0 Log File for: 03-14-1994 at 23:10:05\r\n\r\n"
         "Old Timer was promoted to a Member\r\n\x1aZZ";
}

// The part of a log that a new block leaves in place: everything before the
// first end-of-file mark among its last bytes.
std::string keptLog(const std::string& log) {
  const std::size_t tail = log.size() - std::min(log.size(), kMarkSearch);
  const std::size_t mark = log.find(kEndOfFileMark, tail);
  return mark == std::string::npos ? log : log.substr(0, mark);
}

// The first `size` bytes of a template, zero bytes past its end.
std::string templateRecord(std::string_view bytes, std::size_t size) {
  std::string record(bytes.substr(0, std::min(size, bytes.size())));
  record.resize(size, '\0');
  return record;
}

std::string bulletinText(const BoardUser& user, const BoardPlan& plan) {
  const std::string rank = rankName(plan, user.rank);
  const std::string shortRank = rank.empty() ? "" : rank.substr(1);
  const std::string text = user.name + " was promoted to a " + shortRank;
  return text.size() <= 48 ? text : user.name + " / " + shortRank;
}

// The bulletin's lines, with `rows` empty rows.
std::string bulletinFrame(std::size_t rows) {
  const std::string esc = "\x1b";
  const std::string indent = esc + "[7C";
  const std::string crlf = "\r\n";
  const std::string full = "\xDB";
  std::string out = esc + "[40m" + esc + "[2J" + indent + esc + "[0;1m" + std::string(60, '\xDC') +
                    esc + "[0m" + "\xDC" + crlf;
  out += indent + esc + "[1;47m" + full + std::string(15, ' ') + esc + "[0;30;47m" +
         "Tierling v2.0 Last 15 Promoted" + std::string(14, ' ') + esc + "[1;40m" + full + crlf;
  out += indent + esc + "[37;47m" + full + "    " + esc + "[0;30;47m" + "\xDA" +
         std::string(50, '\xC4') + "\xBF" + "   " + esc + "[1;40m" + full + crlf;
  for (std::size_t row = 0; row < rows; ++row) {
    out += indent + esc + "[37;47m" + full + "    " + esc + "[0;30;47m" + "\xB3" +
           std::string(50, ' ') + esc + "[1;37m" + "\xB3" + "   " + esc + "[30;40m" + full + crlf;
  }
  out += indent + esc + "[37;47m" + full + "    " + "\xC0" + std::string(50, '\xC4') + "\xD9" +
         "   " + esc + "[30;40m" + full + crlf;
  out += indent + esc + "[37;47m" + full + std::string(59, ' ') + esc + "[30;40m" + full + crlf;
  out += indent + esc + "[0m" + "\xDF" + esc + "[1;30m" + std::string(60, '\xDF') + crlf;
  return out;
}

std::string headerRecord(const BoardUser& user, int record, std::string_view headerTemplate) {
  std::string out = templateRecord(headerTemplate, kHeaderSize);
  out[123] = static_cast<char>(record % 256);
  out[124] = static_cast<char>(record / 256);
  for (std::size_t offset : {125u, 162u, 199u}) {
    out[offset] = static_cast<char>(user.name.size());
    put(out, offset + 1, fixed(user.name, 31));
  }
  put(out, 246, std::string_view("\0\0\1\0\0", 5));
  return out;
}

std::string textRecord(const BoardUser& user, const BoardPlan& plan,
                       std::string_view textTemplate) {
  std::string out = templateRecord(textTemplate, kTextSize);
  const bool top = user.rank >= static_cast<int>(plan.ranks.size());
  const std::string points =
      top ? "NADA"
          : std::to_string(plan.ranks[static_cast<std::size_t>(user.rank)].minScore - user.score);
  put(out, 1, fixed(user.name + " --", 31));
  put(out, 185, fixed(rankName(plan, user.rank) + "|07\"", 31));
  put(out, 256, fixed(std::to_string(user.newLevel), 3));
  put(out, 278, fixed(points, 4));
  return out;
}

bool flagged(const BoardUser& user) { return user.newLevel >= 0; }

// "MM-DD-YYYY at HH:MM:SS" read from `text`, or nullopt for another shape.
std::optional<std::time_t> clockTexts(std::string_view text) {
  constexpr std::string_view kShape = "00-00-0000 at 00:00:00";  // 0: a digit
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[k])) != 0;
    if (kShape[k] == '0' ? !digit : text[k] != kShape[k]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t width) {
    return std::stoi(std::string(text.substr(at, width)));
  };
  std::tm when{};
  when.tm_mon = number(0, 2) - 1;
  when.tm_mday = number(3, 2);
  when.tm_year = number(6, 4) - 1900;
  when.tm_hour = number(14, 2);
  when.tm_min = number(17, 2);
  when.tm_sec = number(20, 2);
  when.tm_isdst = -1;
  if (when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 || when.tm_hour > 23 ||
      when.tm_min > 59 || when.tm_sec > 59) {
    return std::nullopt;
  }
  return std::mktime(&when);
}

// The record size of a board file, to place a difference in it; 0 for none.
std::size_t recordSizeOf(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  if (name == "users.dat") return kRecord;
  if (name == "email.hdr") return kHeaderSize;
  if (name == "email.dat") return kTextSize;
  return 0;
}

// Where two byte strings first differ, with a little of each around it.
std::string describeDifference(const std::string& path, const std::string& actual,
                               const std::string& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const auto around = [at](const std::string& bytes) {
    std::ostringstream out;
    const std::size_t from = at < 8 ? 0 : at - 8;
    for (std::size_t k = from; k < std::min(bytes.size(), at + 8); ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[k]));
      out << (k == at ? "[" : "") << hex << (k == at ? "] " : " ");
    }
    return out.str();
  };
  std::ostringstream out;
  out << path << ": size " << actual.size() << " (expected " << expected.size()
      << "), first difference at offset " << at;
  if (const std::size_t record = recordSizeOf(path); record != 0) {
    out << " (record " << at / record << ", offset " << at % record << ")";
  }
  out << "\n  actual:   " << around(actual) << "\n  expected: " << around(expected);
  return out.str();
}

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameEntry(const TreeEntry& a, const TreeEntry& b) {
  return a.directory == b.directory && a.symlink == b.symlink && a.bytes == b.bytes &&
         a.size == b.size && (a.directory || sameTime(a.mtime, b.mtime));
}

// Collects the child's standard output and error until both are closed.
void collect(int outFd, int errFd, BinaryRun& run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.output, &run.errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[k].fd = -1;  // poll passes over a negative descriptor
        --open;
      }
    }
  }
}

// This process's environment with `settings` ("NAME=value") set in it; a
// setting without "=" takes the variable out.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = nameOf(*entry);
    if (std::none_of(settings.begin(), settings.end(),
                     [&](const std::string& setting) { return nameOf(setting) == name; })) {
      environment.emplace_back(*entry);
    }
  }
  for (const std::string& setting : settings) {
    if (setting.find('=') != std::string::npos) environment.push_back(setting);
  }
  return environment;
}

// Ends the child before the exec, saying why on its standard error.
[[noreturn]] void fail(const char* what) {
  if (write(STDERR_FILENO, what, std::strlen(what)) < 0) _exit(127);
  _exit(127);
}

// In the child after fork: only async-signal-safe calls, then exec.
[[noreturn]] void startChild(int programFd, const std::string& dir, const BinaryOptions& options,
                             int outFd, int errFd, char* const* argv, char* const* envp) {
  if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(127);
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0) fail("runProgram: no /dev/null\n");
  for (int fd : options.closedStreams) close(fd);
  // Only standard input, output and error go to the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail("runProgram: close_range failed\n");
  if (chdir(dir.c_str()) != 0) fail("runProgram: chdir failed\n");
  if (options.asNobody) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      fail("runProgram: cannot become uid 65534\n");
    }
  }
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("runProgram: RLIMIT_FSIZE refused\n");
  }
  if (options.openFileLimit) {
    const rlimit limit{*options.openFileLimit, *options.openFileLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("runProgram: RLIMIT_NOFILE refused\n");
  }
  // Through the descriptor opened before the user changed, so the program's
  // own directory need not be open to that user.
  fexecve(programFd, argv, envp);
  fail("runProgram: exec failed\n");
}

}  // namespace

// ---------------------------------------------------------------------------

BoardFixture::BoardFixture(std::string root, BoardLayout layout)
    : root_(std::move(root)), layout_(layout) {}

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

std::string BoardFixture::spelt(BoardFile file, bool asProgramNames) const {
  const FileName name = fileName(file);
  const std::string dir = name.dir ? relative(*name.dir) + "/" : "";
  return dir + (asProgramNames ? std::string(name.name) : spelt(name.name));
}

std::string BoardFixture::relative(BoardFile file) const {
  std::string onBoard = spelt(file, false);
  if (fileName(file).createdByRun && !fs::exists(fs::symlink_status(root_ + "/" + onBoard))) {
    return spelt(file, true);
  }
  return onBoard;
}

std::string BoardFixture::path(BoardFile file) const { return root_ + "/" + relative(file); }
std::string BoardFixture::path(BoardDir dir) const { return root_ + "/" + relative(dir); }

std::string BoardFixture::configuredDataDir() const {
  return std::string("bbs") + layout_.separator + "data";
}

std::string BoardFixture::configuredSystemDir() const {
  return std::string("bbs") + layout_.separator + "sys";
}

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
  const auto writeOld = [&](BoardFile file, std::string_view bytes) {
    writeHostFile(root_ + "/" + spelt(file, false), bytes);
  };
  writeOld(BoardFile::Log, oldLogBytes());
  // Longer than any new bulletin, which must cut it.
  writeOld(BoardFile::Bulletin, "\x1b[2JLast week's bulletin\r\n" + std::string(2500, '.'));
  writeOld(BoardFile::Headers, fillerBytes(2 * kHeaderSize, 9));
  writeOld(BoardFile::Texts, fillerBytes(2 * kTextSize, 10));
  age();
}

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

std::string userFileBytes(const BoardPlan& plan, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes = filler(2 * kRecord, rng);
  for (const BoardUser& user : plan.users) bytes += userRecord(user, rng);
  return bytes;
}

// ---------------------------------------------------------------------------

bool anyFlagged(const BoardPlan& plan) {
  return std::any_of(plan.users.begin(), plan.users.end(), flagged);
}

BoardPlan nothingFlagged(BoardPlan plan) {
  for (BoardUser& user : plan.users) user.newLevel = -1;
  return plan;
}

std::string expectedUserFile(std::string original, const BoardPlan& plan) {
  // A file too short to hold record 1's title field is left as it is.
  if (original.size() >= kRecordOneTitleEnd) {
    put(original, kRecord + kTitleOffset, lengthPrefixed(plan.recordOneTitle));
  }
  for (std::size_t k = 0; k < plan.users.size(); ++k) {
    const BoardUser& user = plan.users[k];
    if (!flagged(user)) continue;
    const std::size_t base = static_cast<std::size_t>(recordOf(k)) * kRecord;
    original[base + kLevelOffset] = static_cast<char>(user.newLevel);
    put(original, base + kTitleOffset, lengthPrefixed(rankName(plan, user.rank)));
  }
  return original;
}

std::string expectedLogBlock(const BoardPlan& plan) {
  std::string block = "\r\n" + std::string(kLogHeaderLead) + std::string(kClockMask) + "\r\n\r\n";
  for (const BoardUser& user : plan.users) {
    if (flagged(user) && user.rank != 1) {
      block += user.name + " was promoted to a " + rankName(plan, user.rank) + "\r\n";
    }
  }
  return block;
}

std::string expectedBulletin(const BoardPlan& plan) {
  std::vector<const BoardUser*> shown;  // from the highest record number down
  for (auto user = plan.users.rbegin(); user != plan.users.rend() && shown.size() < kShownUsers;
       ++user) {
    if (flagged(*user)) shown.push_back(&*user);
  }
  std::string out = bulletinFrame(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const std::size_t row = shown.size() - k;  // 1-based, bottom up
    put(out, 100 * row + 198, bulletinText(*shown[k], plan));
  }
  return out;
}

std::string expectedHeaders(const BoardPlan& plan, std::string_view headerTemplate) {
  std::string out;
  for (std::size_t k = 0; k < plan.users.size(); ++k) {
    if (flagged(plan.users[k])) out += headerRecord(plan.users[k], recordOf(k), headerTemplate);
  }
  return out;
}

std::string expectedTexts(const BoardPlan& plan, std::string_view textTemplate) {
  std::string out;
  for (const BoardUser& user : plan.users) {
    if (flagged(user)) out += textRecord(user, plan, textTemplate);
  }
  return out;
}

std::string maskClockTexts(std::string log, std::size_t from) {
  const std::string lead = "Log File for: ";
  for (std::size_t at = log.find(lead, from); at != std::string::npos;
       at = log.find(lead, at + 1)) {
    const std::size_t texts = at + lead.size();
    const std::string shown = log.substr(texts, kClockMask.size());
    const std::optional<std::time_t> when = clockTexts(shown);
    const std::time_t now = std::time(nullptr);
    if (!when) {
      ADD_FAILURE() << "log header date and time \"" << shown
                    << "\" are not MM-DD-YYYY at HH:MM:SS";
    } else if (*when > now + 60 || *when < now - 60) {
      ADD_FAILURE() << "log header date and time \"" << shown
                    << "\" are not within a minute of now";
    }
    if (texts + kClockMask.size() <= log.size()) log.replace(texts, kClockMask.size(), kClockMask);
  }
  return log;
}

// ---------------------------------------------------------------------------

TreeSnapshot snapshotTree(const std::string& root) {
  TreeSnapshot tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0) throw std::runtime_error("lstat failed");
    TreeEntry item;
    item.size = info.st_size;
    item.mtime = info.st_mtim;
    if (S_ISDIR(info.st_mode)) {
      item.directory = true;
    } else if (S_ISLNK(info.st_mode)) {
      item.symlink = true;
      item.bytes = fs::read_symlink(entry.path()).string();
    } else {
      item.bytes = readHostFile(entry.path().string());
    }
    tree[entry.path().lexically_relative(root).string()] = std::move(item);
  }
  return tree;
}

TreeDiff diffTrees(const TreeSnapshot& before, const TreeSnapshot& after) {
  TreeDiff diff;
  for (const auto& [path, entry] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      diff.created.push_back(path);
    } else if (!sameEntry(old->second, entry)) {
      diff.changed.push_back(path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) diff.removed.push_back(path);
  }
  return diff;
}

ExpectedTree expectedTree(const TreeSnapshot& before, const BoardFixture& board,
                          const BoardPlan& plan, RunStop stop) {
  ExpectedTree expected;
  for (const auto& [path, entry] : before) {
    if (entry.directory) {
      expected.directories.insert(path);
    } else {
      expected.files[path] = entry.bytes;
    }
  }
  const auto old = [&](BoardFile file) {
    const auto found = before.find(board.relative(file));
    return found == before.end() ? std::string() : found->second.bytes;
  };
  const auto set = [&](BoardFile file, std::string bytes) {
    expected.files[board.relative(file)] = std::move(bytes);
  };
  for (BoardFile file : {BoardFile::Users, BoardFile::Log, BoardFile::Bulletin, BoardFile::Headers,
                         BoardFile::Texts}) {
    expected.writable.insert(board.relative(file));
  }
  expected.logPath = board.relative(BoardFile::Log);
  if (stop > RunStop::Update) set(BoardFile::Users, expectedUserFile(old(BoardFile::Users), plan));
  if (stop > RunStop::Log) {
    const std::string kept = keptLog(old(BoardFile::Log));
    expected.logBlockFrom = kept.size();
    set(BoardFile::Log, kept + expectedLogBlock(plan));
  }
  if (!anyFlagged(plan)) return expected;
  if (stop > RunStop::Bulletin) set(BoardFile::Bulletin, expectedBulletin(plan));
  if (stop > RunStop::Mail) {
    set(BoardFile::Headers,
        old(BoardFile::Headers) + expectedHeaders(plan, old(BoardFile::HeaderTemplate)));
    set(BoardFile::Texts,
        old(BoardFile::Texts) + expectedTexts(plan, old(BoardFile::TextTemplate)));
  }
  return expected;
}

void expectTree(const TreeSnapshot& before, const TreeSnapshot& after,
                const ExpectedTree& expected) {
  std::set<std::string> directories;
  for (const auto& [path, entry] : after) {
    if (entry.directory) {
      directories.insert(path);
      continue;
    }
    const auto want = expected.files.find(path);
    if (want == expected.files.end()) {
      ADD_FAILURE() << path << " was created";
      continue;
    }
    std::string actual = entry.bytes;
    if (path == expected.logPath && expected.logBlockFrom != std::string::npos) {
      actual = maskClockTexts(actual, expected.logBlockFrom);
    }
    if (actual != want->second) ADD_FAILURE() << describeDifference(path, actual, want->second);
  }
  for (const auto& [path, bytes] : expected.files) {
    if (!after.contains(path)) ADD_FAILURE() << path << " is missing";
  }
  EXPECT_EQ(directories, expected.directories) << "the run created or removed a directory";
  const TreeDiff diff = diffTrees(before, after);
  for (const std::string& path : diff.created) {
    if (!expected.writable.contains(path)) ADD_FAILURE() << path << " was created by the run";
  }
  for (const std::string& path : diff.changed) {
    if (!expected.writable.contains(path)) ADD_FAILURE() << path << " was written by the run";
  }
  for (const std::string& path : diff.removed) ADD_FAILURE() << path << " was removed by the run";
}

std::string expectedOutput(RunStop stop, bool flagged, std::string_view reportLine) {
  struct Shown {
    RunStop stage;
    const char* line;
    bool onlyWhenFlagged;
  };
  static const Shown kLines[] = {
      {RunStop::Configuration, "Reading TIERLING.CFG file.", false},
      {RunStop::Load, "Reading USERS.DAT", false},
      {RunStop::Update, "Writing USERS.DAT", false},
      {RunStop::Log, "Writing RANKLOG.TXT Log file...", false},
      {RunStop::Bulletin, "Writing ANSI Bulletin..", true},
      {RunStop::Mail, "Writing EMAIL.DAT", true},
  };
  std::string out;
  for (const Shown& shown : kLines) {
    if (shown.stage > stop || (shown.onlyWhenFlagged && !flagged)) continue;
    out += std::string(shown.line) + "\n";
  }
  if (stop == RunStop::Finished) return out + "All done!\n";
  return out + "\n" + std::string(reportLine) + "\n";
}

// ---------------------------------------------------------------------------

namespace {

std::vector<std::string> argumentsFor(const BinaryOptions& options) {
  std::vector<std::string> arguments = {"tierling"};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  return arguments;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::string& dir,
                               const BinaryOptions& options) {
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> arguments = argumentsFor(options);
  std::vector<std::string> environment = environmentWith(options.environment);
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(environment);
  const int programFd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (programFd < 0) throw std::runtime_error("cannot open " + program);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) startChild(programFd, dir, options, out[1], err[1], argv.data(), envp.data());
  close(programFd);
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

// A program never finished is waited for quietly.
StartedProgram::~StartedProgram() {
  if (pid_ <= 0) return;
  close(outFd_);
  close(errFd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

BinaryRun StartedProgram::finish() {
  BinaryRun run;
  collect(outFd_, errFd_, run);
  close(outFd_);
  close(errFd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  pid_ = -1;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

BinaryRun runProgram(const std::string& program, const std::string& dir,
                     const BinaryOptions& options) {
  return StartedProgram(program, dir, options).finish();
}

void expectErrorLine(const std::string& errors, const BoardFixture& board,
                     const RunExpectation& expected) {
  if (expected.stop == RunStop::Finished) {
    EXPECT_EQ(errors, "");
    return;
  }
  if (!expected.errorLine.empty()) {
    std::string line = expected.errorLine;
    const std::string root = fs::canonical(board.root()).string();
    for (std::size_t at = line.find("<board>"); at != std::string::npos;
         at = line.find("<board>", at + root.size())) {
      line.replace(at, 7, root);
    }
    EXPECT_EQ(errors, line + "\n");
    return;
  }
  // The report's message, after what the failure is about.
  const std::string message = expected.reportLine.substr(0, expected.reportLine.find(" in module"));
  EXPECT_TRUE(errors.starts_with("tierling: ") && errors.ends_with("\n") &&
              std::count(errors.begin(), errors.end(), '\n') == 1 &&
              errors.find(": " + message) != std::string::npos)
      << errors;
}

namespace {

TreeSnapshot agedSnapshot(const BoardFixture& board) {
  board.age();
  return snapshotTree(board.root());
}

}  // namespace

RunCheck::RunCheck(const std::string& program, const BoardFixture& board, BoardPlan plan,
                   RunExpectation expected, const BinaryOptions& options)
    : board_(board),
      plan_(std::move(plan)),
      expected_(std::move(expected)),
      outputClosed_(std::find(options.closedStreams.begin(), options.closedStreams.end(),
                              STDOUT_FILENO) != options.closedStreams.end()),
      before_(agedSnapshot(board)),
      program_(program, board.root(), options) {}

BinaryRun RunCheck::finish() {
  BinaryRun run = program_.finish();
  const TreeSnapshot after = snapshotTree(board_.root());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, expected_.exitStatus);
  const bool flagged = anyFlagged(plan_);
  EXPECT_EQ(run.output,
            outputClosed_ ? "" : expectedOutput(expected_.stop, flagged, expected_.reportLine));
  expectErrorLine(run.errors, board_, expected_);
  ExpectedTree tree = expectedTree(before_, board_, plan_, expected_.stop);
  if (expected_.adjust) expected_.adjust(tree);
  expectTree(before_, after, tree);
  return run;
}

}  // namespace tierling::testing
