#include "run/preview.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "config/configuration.h"
#include "display/null_display.h"
#include "platform/file_system.h"
#include "platform/read_only_file_system.h"
#include "run/driver.h"
#include "run/preview_journal.h"
#include "run/report.h"
#include "text/conversions.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr std::string_view kUsage =
    "usage: tierling-preview (no arguments; run it in the directory where tierling runs)\n";

// Record 1's title field in USERS.DAT; a shorter file does not hold it, and a
// run leaves it unwritten.
constexpr std::int64_t kRecordOneTitleStart =
    UserRecord::kRecordOne * UserRecord::kSize + UserRecord::kTitleOffset;
constexpr std::int64_t kRecordOneTitleEnd = kRecordOneTitleStart + UserRecord::kTextFieldSize;
// The highest level a user record holds.
constexpr std::int16_t kHighestStoredLevel = 255;

constexpr char kCutMark = '~';
constexpr char kUnshownByte = '?';
constexpr std::size_t kLabelWidth = 21;
constexpr std::size_t kValueWidth = 56;
constexpr std::size_t kRankNameWidth = 39;  // 37 characters and the quotes
// Number columns of the rank lists: rank numbers and user counts (at most
// 32767), then levels, minimums (down to -32768) and "Minimum" itself.
constexpr std::size_t kShortNumberWidth = 5;
constexpr std::size_t kLongNumberWidth = 7;

// What a run would find, and what it would make of the users.
struct Preview {
  Configuration config;
  std::int32_t lastUser = 0;
  std::int64_t fileLength = 0;
  std::optional<std::string> recordOneTitleNow;  // none: USERS.DAT is too short to hold it
  std::vector<std::int16_t> loadedLevels;        // by record number, from record 2
  UserTable users;                               // after the ranking and the title rule
};

// Why a user's record would be rewritten.
struct Outcome {
  bool raised = false;
  bool titleDiffers = false;
  bool flagged = false;
};

Outcome outcomeOf(const Preview& preview, std::int32_t record) {
  const UserRow& user = preview.users[record];
  const std::size_t index = static_cast<std::size_t>(record - UserTable::kFirstUser);
  return {user.securityLevel > preview.loadedLevels[index],
          user.title != preview.config.ranks[user.rankIndex].name, user.updateFlag == 1};
}

const char* flagText(const Outcome& outcome) {
  if (!outcome.flagged) return "-";
  if (outcome.raised && outcome.titleDiffers) return "both";
  return outcome.raised ? "level" : "title";
}

std::optional<std::string> recordOneTitle(File& userFile, std::int64_t fileLength) {
  if (fileLength < kRecordOneTitleEnd) return std::nullopt;
  std::string field(static_cast<std::size_t>(UserRecord::kTextFieldSize), '\0');
  field.resize(userFile.readAt(kRecordOneTitleStart, field.data(), field.size()));
  return decodeLengthPrefixed(field);
}

// The stages of a run up to the title rule, without a single write.
Preview readPreview(FileSystem& files, Stage& stage) {
  NullDisplay display;
  RankedBoard board = rankBoard(files, display, stage);
  Preview preview;
  preview.lastUser = board.loaded.lastUser;
  preview.fileLength = board.loaded.fileLength;
  preview.recordOneTitleNow = recordOneTitle(*board.loaded.userFile, board.loaded.fileLength);
  stage = Stage::Update;  // a run closes USERS.DAT in its update stage
  board.loaded.userFile->close();
  preview.config = std::move(board.config);
  preview.loadedLevels = std::move(board.loadedLevels);
  preview.users = std::move(board.loaded.users);
  return preview;
}

// Printable ASCII as it is; every other byte (control codes, the code page
// 437 letters and signs) as '?', so the text is safe in any pipe and each
// byte takes one column.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) out += (c >= ' ' && c <= '~') ? c : kUnshownByte;
  return out;
}

// At most `width` columns: a longer text is cut and ends in the cut mark.
std::string fitted(std::string_view text, std::size_t width) {
  if (text.size() <= width) return shown(text);
  return shown(text.substr(0, width - 1)) + kCutMark;
}

// In quotes, so blanks at either end show; a text too long for `width`
// columns is cut and the cut mark stands in place of the closing quote.
std::string quoted(std::string_view text, std::size_t width) {
  if (text.size() + 2 <= width) return '"' + shown(text) + '"';
  return '"' + shown(text.substr(0, width - 2)) + kCutMark;
}

enum class Align { Left, Right };

struct Cell {
  std::string text;
  std::size_t width;
  Align align = Align::Left;
};

// How a table sits: blanks before its first column and between columns.
struct Layout {
  std::size_t indent;
  std::size_t gap;
};
constexpr Layout kUsersLayout{0, 1};
constexpr Layout kListLayout{2, 2};
constexpr Layout kLabelLayout{2, 1};

// One table line: the cells side by side, no blanks at the end.
std::string tableLine(Layout layout, std::initializer_list<Cell> cells) {
  std::string line(layout.indent, ' ');
  for (const Cell& cell : cells) {
    const std::string pad(cell.width > cell.text.size() ? cell.width - cell.text.size() : 0, ' ');
    line += cell.align == Align::Right ? pad + cell.text : cell.text + pad;
    line += std::string(layout.gap, ' ');
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + '\n';
}

std::string number(std::int64_t value) { return std::to_string(value); }

std::string labelled(std::string_view label, const std::string& value) {
  return tableLine(kLabelLayout, {{std::string(label), kLabelWidth}, {value, kValueWidth}});
}

void appendConfiguration(std::string& out, const RunSettings& settings) {
  out += "Configuration, TIERLING.CFG\n";
  out += labelled("User-file directory", quoted(settings.dataDir, kValueWidth));
  out += labelled("System directory", quoted(settings.systemDir, kValueWidth));
}

void appendRanks(std::string& out, const RankTable& ranks) {
  out += "\nRanks: " + number(ranks.rankCount()) + "\n";
  if (ranks.rankCount() == 0) {
    out += "  none: every user gets rank 0, and no level is raised\n";
    return;
  }
  out += tableLine(kListLayout, {{"Rank", kShortNumberWidth, Align::Right},
                                 {"Name", kRankNameWidth},
                                 {"Level", kLongNumberWidth, Align::Right},
                                 {"Minimum", kLongNumberWidth, Align::Right}});
  for (std::int32_t r = 1; r <= ranks.rankCount(); ++r) {
    out += tableLine(kListLayout, {{number(r), kShortNumberWidth, Align::Right},
                                   {quoted(ranks[r].name, kRankNameWidth), kRankNameWidth},
                                   {number(ranks[r].securityLevel), kLongNumberWidth, Align::Right},
                                   {number(ranks[r].minScore), kLongNumberWidth, Align::Right}});
  }
}

void appendRecordOne(std::string& out, const Preview& preview) {
  out += "\nRecord 1 of USERS.DAT\n";
  if (!preview.recordOneTitleNow) {
    out += labelled("Title", "not written: USERS.DAT is too short to hold it");
    return;
  }
  out += labelled("Title now", quoted(*preview.recordOneTitleNow, kValueWidth));
  out += labelled("Title after", quoted(preview.config.settings.recordOneTitle, kValueWidth));
}

// Columns of the users' table; 79 columns in all.
constexpr std::size_t kRecordWidth = 4;
constexpr std::size_t kNameWidth = 16;
constexpr std::size_t kScoreWidth = 5;
constexpr std::size_t kLevelWidth = 3;
constexpr std::size_t kNewLevelWidth = 5;
constexpr std::size_t kTitleWidth = 14;
constexpr std::size_t kRankWidth = 5;
constexpr std::size_t kFlagWidth = 5;

void appendUserRow(std::string& out, const Preview& preview, std::int32_t record) {
  const UserRow& user = preview.users[record];
  const std::size_t index = static_cast<std::size_t>(record - UserTable::kFirstUser);
  const Outcome outcome = outcomeOf(preview, record);
  const std::string& titleAfter =
      outcome.flagged ? preview.config.ranks[user.rankIndex].name : user.title;
  out += tableLine(kUsersLayout, {{number(record), kRecordWidth, Align::Right},
                                  {fitted(user.userName, kNameWidth), kNameWidth},
                                  {number(user.score), kScoreWidth, Align::Right},
                                  {number(preview.loadedLevels[index]), kLevelWidth, Align::Right},
                                  {number(user.securityLevel), kNewLevelWidth, Align::Right},
                                  {quoted(user.title, kTitleWidth), kTitleWidth},
                                  {quoted(titleAfter, kTitleWidth), kTitleWidth},
                                  {number(user.rankIndex), kRankWidth, Align::Right},
                                  {flagText(outcome), kFlagWidth}});
}

void appendUsers(std::string& out, const Preview& preview) {
  out += "\nUsers: USERS.DAT of " + number(preview.fileLength) + " bytes";
  if (preview.lastUser < UserTable::kFirstUser) {
    out += " holds no user record\n";
    return;
  }
  out += ", records 2 to " + number(preview.lastUser) + "\n";
  out += tableLine(kUsersLayout, {{"Rec", kRecordWidth, Align::Right},
                                  {"Name", kNameWidth},
                                  {"Score", kScoreWidth, Align::Right},
                                  {"Lvl", kLevelWidth, Align::Right},
                                  {"New", kNewLevelWidth, Align::Right},
                                  {"Title", kTitleWidth},
                                  {"New title", kTitleWidth},
                                  {"Rank", kRankWidth, Align::Right},
                                  {"Flag", kFlagWidth}});
  for (std::int32_t i = UserTable::kFirstUser; i <= preview.lastUser; ++i) {
    appendUserRow(out, preview, i);
  }
}

// A flagged level that a user record cannot hold stops a run when that user
// is written, after record 1's title and the flagged users before it.
void appendLevelWarning(std::string& out, const Preview& preview) {
  for (std::int32_t i = UserTable::kFirstUser; i <= preview.lastUser; ++i) {
    const UserRow& user = preview.users[i];
    if (user.updateFlag != 1 || user.securityLevel <= kHighestStoredLevel) continue;
    out += "\nWarning: a run would stop at record " + number(i) + ", whose new level " +
           number(user.securityLevel) + " does not fit\n";
    out += "a user record, after writing record 1's title and the flagged users before it:\n";
    out += fatalErrorLine(RunError::IllegalFunctionCall,
                          formatPlace(Stage::Update, Operation::CharFromByte)) +
           "\n";
    return;
  }
}

struct Counts {
  std::int32_t users = 0;
  std::int32_t flagged = 0;
  std::int32_t both = 0;
  std::int32_t levelOnly = 0;
  std::int32_t titleOnly = 0;
  std::vector<std::int32_t> usersByRank;
  std::vector<std::int32_t> flaggedByRank;
};

Counts countUsers(const Preview& preview) {
  Counts counts;
  const std::size_t ranks = static_cast<std::size_t>(preview.config.ranks.rankCount()) + 1;
  counts.usersByRank.assign(ranks, 0);
  counts.flaggedByRank.assign(ranks, 0);
  for (std::int32_t i = UserTable::kFirstUser; i <= preview.lastUser; ++i) {
    const Outcome outcome = outcomeOf(preview, i);
    const std::size_t rank = static_cast<std::size_t>(preview.users[i].rankIndex);
    ++counts.users;
    ++counts.usersByRank[rank];
    if (!outcome.flagged) continue;
    ++counts.flagged;
    ++counts.flaggedByRank[rank];
    if (outcome.raised && outcome.titleDiffers) {
      ++counts.both;
    } else {
      ++(outcome.raised ? counts.levelOnly : counts.titleOnly);
    }
  }
  return counts;
}

void appendTotals(std::string& out, const Preview& preview) {
  const Counts counts = countUsers(preview);
  out += "\nTotals\n";
  out += labelled("Users", number(counts.users));
  out += labelled("Flagged", number(counts.flagged) + " (level and title " + number(counts.both) +
                                 ", level only " + number(counts.levelOnly) + ", title only " +
                                 number(counts.titleOnly) + ")");
  out += "\nUsers by rank\n";
  out += tableLine(kListLayout, {{"Rank", kShortNumberWidth, Align::Right},
                                 {"Name", kRankNameWidth},
                                 {"Users", kShortNumberWidth, Align::Right},
                                 {"Flagged", kLongNumberWidth, Align::Right}});
  const RankTable& ranks = preview.config.ranks;
  for (std::int32_t r = 0; r <= ranks.rankCount(); ++r) {
    const std::size_t k = static_cast<std::size_t>(r);
    out +=
        tableLine(kListLayout,
                  {{number(r), kShortNumberWidth, Align::Right},
                   {r == 0 ? "(no rank)" : quoted(ranks[r].name, kRankNameWidth), kRankNameWidth},
                   {number(counts.usersByRank[k]), kShortNumberWidth, Align::Right},
                   {number(counts.flaggedByRank[k]), kLongNumberWidth, Align::Right}});
  }
}

std::string formatPreview(const Preview& preview) {
  std::string out =
      "Tierling preview: what a run in this directory would do. Nothing was written.\n\n";
  appendConfiguration(out, preview.config.settings);
  appendRanks(out, preview.config.ranks);
  appendRecordOne(out, preview);
  appendUsers(out, preview);
  appendLevelWarning(out, preview);
  appendTotals(out, preview);
  return out;
}

}  // namespace

int previewTierling(std::span<const std::string_view> arguments, FileSystem& files,
                    PreviewOutput& out) {
  if (!arguments.empty()) {
    out.errors = kUsage;
    return kPreviewUsageStatus;
  }
  const std::unique_ptr<FileSystem> readOnly = newReadOnlyFileSystem(files);
  std::string warning;
  const std::optional<RunFailure> failure = runStopping([&](Stage& stage) {
    out.output = formatPreview(readPreview(*readOnly, stage));
    stage = Stage::Undo;
    const JournalPreview journal = previewJournal(*readOnly);
    out.output += journal.section;
    warning = journal.warning;
  });
  if (!failure && !warning.empty()) {
    out.output += "\n" + warning;
    out.errors += warning;
  }
  if (!failure) return 0;
  out.output.clear();
  out.errors = fatalErrorLine(failure->error, failure->place) + "\n";
  return static_cast<int>(failure->error);
}

}  // namespace tierling
