/*
 * Works out the file bytes, directory tree and printed text that a run should leave for a given
 * board plan, and reports where a real run differs. Small helpers build single fields, lines and
 * records, which the public functions join into whole files. expectedTree lays those files over a
 * snapshot taken before the run, going only as far as the stage where the run stops, and
 * expectTree compares the result with a snapshot taken afterwards. Two things steer the outcome:
 * whether a user is flagged, and the declared order of the RunStop values.
 */
#include "testing/expected_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "journal/journal_files.h"
#include "testing/board_builder.h"
#include "testing/record_layout.h"

namespace tierling::testing {
namespace {

namespace fs = std::filesystem;

// Offset just past record 1's title field. Records count from 0, so record 1 starts one whole
// record into the file.
constexpr std::size_t kRecordOneTitleEnd =
    UsersDat::kRecord + UsersDat::kTitle + UsersDat::kTextField;
constexpr std::size_t kShownUsers = 15;
// A mark further from the end than this counts as ordinary log content.
constexpr std::size_t kMarkSearch = 128;
constexpr char kEndOfFileMark = 26;

// Has the same 22 characters as the text it replaces, so masking one header does not shift the
// offsets of what follows.
constexpr std::string_view kClockMask = "MM-DD-YYYY at HH:MM:SS";
constexpr std::string_view kLogHeaderLead = "   ---- Tierling v3.0 Log File for: ";

// Ranks count from 1 but are stored from index 0, so rank 1 is ranks[0]. Rank 0 means no rank and
// gives an empty name; a rank beyond the list throws from at().
std::string rankName(const BoardPlan& plan, int rank) {
  return rank == 0 ? std::string() : plan.ranks.at(static_cast<std::size_t>(rank - 1)).name;
}

// The plan's users start at record 2: index 0 is record 2, index 5 is record 7. Record 1 has its
// title in the plan separately, as recordOneTitle.
int recordOf(std::size_t userIndex) { return static_cast<int>(userIndex) + 2; }

// `text` cut or padded with blanks to `width`.
std::string fixed(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(width, text.size())));
  out.resize(width, ' ');
  return out;
}

// Overwrites in place. The length stays the same only while the piece ends within `bytes`; a piece
// running over the end lengthens the string, and an offset beyond the end throws.
void put(std::string& bytes, std::size_t offset, std::string_view piece) {
  bytes.replace(offset, piece.size(), piece);
}

// One length byte followed by the text, with no padding. When this is put over a field, the bytes
// after the new text keep their old values.
std::string lengthPrefixed(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

// The part of a log that a new block leaves in place: everything before the
// first end-of-file mark among its last bytes.
std::string keptLog(const std::string& log) {
  // For a log of 300 bytes the search starts at 172: a mark at 290 keeps 290 bytes, while one at
  // 100 is not seen and the whole log is kept. A log shorter than 128 bytes is searched from its
  // start.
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

// Gives the sentence when it fits in 48 characters and the shorter "name / rank" form otherwise.
// The rank is shown without its first character; the empty check matters because substr(1) on an
// empty string throws.
std::string bulletinText(const BoardUser& user, const BoardPlan& plan) {
  const std::string rank = rankName(plan, user.rank);
  const std::string shortRank = rank.empty() ? "" : rank.substr(1);
  const std::string text = user.name + " was promoted to a " + shortRank;
  return text.size() <= 48 ? text : user.name + " / " + shortRank;
}

// The bulletin's lines, with `rows` empty rows.
std::string bulletinFrame(std::size_t rows) {
  // expectedBulletin places text by byte offset, so every length here counts, colour sequences
  // included. The three lines above the rows take 86, 91 and 92 bytes, 269 together, and each row
  // takes exactly 100. Changing any of these strings means working out the offset formula there
  // again.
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

// The record number is stored low byte first: record 300 becomes 44, then 1. Bytes not set here
// come from the template.
std::string headerRecord(const BoardUser& user, int record, std::string_view headerTemplate) {
  std::string out = templateRecord(headerTemplate, EmailHdr::kRecord);
  out[EmailHdr::kUserNumber] = static_cast<char>(record % 256);
  out[EmailHdr::kUserNumber + 1] = static_cast<char>(record / 256);
  for (std::size_t offset : EmailHdr::kNames) {
    out[offset] = static_cast<char>(user.name.size());
    put(out, offset + 1, fixed(user.name, EmailHdr::kNameWidth));
  }
  // The length is given explicitly because the text starts with a zero byte, and a view made from
  // the bare literal would be empty.
  put(out, EmailHdr::kFlags, std::string_view("\0\0\1\0\0", 5));
  return out;
}

// Fills the fields of one mail text. Each value is padded or cut to its field's width, so that no
// template text shows through a short value and none beyond the field is overwritten.
std::string textRecord(const BoardUser& user, const BoardPlan& plan,
                       std::string_view textTemplate) {
  std::string out = templateRecord(textTemplate, EmailDat::kRecord);
  // Because ranks count from 1, ranks[user.rank] is the rank after the user's own. With a next
  // minScore of 500 and a score of 420 the field reads "80"; at the last rank there is no next one
  // to index, hence the fixed word.
  const bool top = user.rank >= static_cast<int>(plan.ranks.size());
  const std::string points =
      top ? "NADA"
          : std::to_string(plan.ranks[static_cast<std::size_t>(user.rank)].minScore - user.score);
  put(out, EmailDat::kGreeting, fixed(user.name + " --", EmailDat::kGreetingWidth));
  put(out, EmailDat::kRank, fixed(rankName(plan, user.rank) + "|07\"", EmailDat::kRankWidth));
  put(out, EmailDat::kLevel, fixed(std::to_string(user.newLevel), EmailDat::kLevelWidth));
  put(out, EmailDat::kPoints, fixed(points, EmailDat::kPointsWidth));
  return out;
}

// A negative newLevel marks a user the run leaves alone. Level 0 is a real outcome and counts as
// flagged.
bool flagged(const BoardUser& user) { return user.newLevel >= 0; }

// "MM-DD-YYYY at HH:MM:SS" read from `text`, or nullopt for another shape.
std::optional<std::time_t> clockTexts(std::string_view text) {
  // Both the length and each position must match before any number is read, so the stoi calls
  // below see only digits and cannot throw.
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
  // std::tm counts months from 0 and years from 1900, so "03" becomes 2 and "2024" becomes 124.
  when.tm_mon = number(0, 2) - 1;
  when.tm_mday = number(3, 2);
  when.tm_year = number(6, 4) - 1900;
  when.tm_hour = number(14, 2);
  when.tm_min = number(17, 2);
  when.tm_sec = number(20, 2);
  // A negative value lets mktime decide whether daylight saving time applies, as the text does not
  // say.
  when.tm_isdst = -1;
  if (when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 || when.tm_hour > 23 ||
      when.tm_min > 59 || when.tm_sec > 59) {
    return std::nullopt;
  }
  return std::mktime(&when);
}

// The record size of a board file, to place a difference in it; 0 for none.
std::size_t recordSizeOf(const std::string& path) {
  // Lower-cased first, so that the name matches in whatever case the board spells it.
  std::string name = fs::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  if (name == "users.dat") return UsersDat::kRecord;
  if (name == "email.hdr") return EmailHdr::kRecord;
  if (name == "email.dat") return EmailDat::kRecord;
  return 0;
}

// Where two byte strings first differ, with a little of each around it.
std::string describeDifference(const std::string& path, const std::string& actual,
                               const std::string& expected) {
  // Stops at the first unequal byte, or at the end of the shorter string when that one is a prefix
  // of the other.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const auto around = [at](const std::string& bytes) {
    std::ostringstream out;
    // Shows up to eight bytes before the difference and seven after it, with the differing byte in
    // brackets. The test avoids unsigned wrap-around when the difference lies within the first
    // eight bytes.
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

}  // namespace

// ---------------------------------------------------------------------------

bool anyFlagged(const BoardPlan& plan) {
  // Decides whether bulletin and mail are expected at all; expectedTree leaves both as they were
  // when this is false.
  return std::any_of(plan.users.begin(), plan.users.end(), flagged);
}

BoardPlan nothingFlagged(BoardPlan plan) {
  for (BoardUser& user : plan.users) user.newLevel = -1;
  return plan;
}

// Starts from the original bytes and changes only record 1's title and the level and title of
// flagged users, so any other byte the run touches shows up as a difference. `original` must reach
// far enough to hold the record of each flagged user.
std::string expectedUserFile(std::string original, const BoardPlan& plan) {
  // A file too short to hold record 1's title field is left as it is.
  if (original.size() >= kRecordOneTitleEnd) {
    put(original, UsersDat::kRecord + UsersDat::kTitle, lengthPrefixed(plan.recordOneTitle));
  }
  for (std::size_t k = 0; k < plan.users.size(); ++k) {
    const BoardUser& user = plan.users[k];
    if (!flagged(user)) continue;
    const std::size_t base = static_cast<std::size_t>(recordOf(k)) * UsersDat::kRecord;
    original[base + UsersDat::kLevel] = static_cast<char>(user.newLevel);
    put(original, base + UsersDat::kTitle, lengthPrefixed(rankName(plan, user.rank)));
  }
  return original;
}

// The header is written even when no user is flagged. Flagged users of rank 1 get no line here,
// though they do appear in the bulletin and the mail.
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
  // Walks backwards so that the limit drops the lowest record numbers: with 20 flagged users, the
  // last 15 of the plan are shown.
  for (auto user = plan.users.rbegin(); user != plan.users.rend() && shown.size() < kShownUsers;
       ++user) {
    if (flagged(*user)) shown.push_back(&*user);
  }
  std::string out = bulletinFrame(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    // The highest record goes in the bottom row, so the bulletin reads in ascending order from the
    // top. With three shown, k = 0 gives row 3 and k = 2 gives row 1.
    const std::size_t row = shown.size() - k;  // 1-based, bottom up
    // Row 1 starts at byte 269 and its 50 blanks at 297, so offset 298 leaves one blank after the
    // border. A text of 48 characters then leaves one blank before the right border too.
    put(out, 100 * row + 198, bulletinText(*shown[k], plan));
  }
  return out;
}

// Goes through the users in the same order as expectedTexts, so that the nth appended header
// belongs to the nth appended text.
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
    // A bad header is reported and still masked where it is long enough, so the later comparison
    // of the log does not report the same clock text again.
    if (!when) {
      ADD_FAILURE() << "log header date and time \"" << shown
                    << "\" are not MM-DD-YYYY at HH:MM:SS";
    } else if (*when > now + 60 || *when < now - 60) {
      ADD_FAILURE() << "log header date and time \"" << shown
                    << "\" are not within a minute of now";
    }
    // A header cut off by the end of the log stays unmasked, since replacing it would lengthen the
    // log.
    if (texts + kClockMask.size() <= log.size()) log.replace(texts, kClockMask.size(), kClockMask);
  }
  return log;
}

ExpectedTree expectedTree(const TreeSnapshot& before, const BoardFixture& board,
                          const BoardPlan& plan, RunStop stop) {
  // Begins as a copy of the tree before the run. Stages not reached therefore expect their old
  // bytes without further work.
  ExpectedTree expected;
  for (const auto& [path, entry] : before) {
    if (entry.directory) {
      expected.directories.insert(path);
    } else {
      expected.files[path] = entry.bytes;
    }
  }
  // Reads from `before`, not from the tree being built, so each stage works on the original
  // contents. A file that did not exist counts as empty.
  const auto old = [&](BoardFile file) {
    const auto found = before.find(board.relative(file));
    return found == before.end() ? std::string() : found->second.bytes;
  };
  const auto set = [&](BoardFile file, std::string bytes) {
    expected.files[board.relative(file)] = std::move(bytes);
  };
  // Listed whatever the stop, since being writable only permits a change; the bytes in `files`
  // still decide whether the contents are right.
  for (BoardFile file : {BoardFile::Users, BoardFile::Log, BoardFile::Bulletin, BoardFile::Headers,
                         BoardFile::Texts}) {
    expected.writable.insert(board.relative(file));
  }
  expected.logPath = board.relative(BoardFile::Log);
  expected.writable.insert(std::string(kJournalName));
  // `stop > X` means that stage X was completed, because RunStop lists the stages in running
  // order. A run stopped in Log has written the user file but not the log.
  if (stop > RunStop::BeforeWriting) {
    expected.journal =
        stop == RunStop::Finished ? JournalState::Complete : JournalState::Unfinished;
    expected.files[std::string(kJournalName)] = "";  // checked by its state alone
  }
  if (stop > RunStop::Update) set(BoardFile::Users, expectedUserFile(old(BoardFile::Users), plan));
  if (stop > RunStop::Log) {
    const std::string kept = keptLog(old(BoardFile::Log));
    // Masking starts here, so clock texts of earlier runs are still compared byte for byte.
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

// Compares in both directions: the first loop finds extra and differing files, the second finds
// missing ones. The snapshot diff then checks, whatever the contents, that nothing outside
// `writable` was touched.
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
    // Applies only when the run should leave a journal. Otherwise a journal already present before
    // the run is compared like any other file.
    if (path == kJournalName && expected.journal) {
      const JournalReading reading = decodeJournal(entry.bytes);
      if (!reading.journal) {
        ADD_FAILURE() << path << " is not whole: " << reading.why;
      } else if (reading.journal->state != *expected.journal) {
        ADD_FAILURE() << path << " is in state " << static_cast<int>(reading.journal->state)
                      << ", not " << static_cast<int>(*expected.journal);
      }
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

// A stage's line appears even when that stage fails, so stopping in Log prints the first four
// lines, then a blank line and the report. BeforeWriting has no line of its own and shows the two
// reading lines.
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

}  // namespace tierling::testing
