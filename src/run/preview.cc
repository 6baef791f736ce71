#include "run/preview.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exit_status.h"
#include "base/run_error.h"
#include "config/configuration.h"
#include "display/null_display.h"
#include "platform/file_system.h"
#include "platform/read_only_file_system.h"
#include "run/driver.h"
#include "run/invocation.h"
#include "run/preview_journal.h"
#include "run/report.h"
#include "run/write_check.h"
#include "text/code_page_437.h"
#include "text/conversions.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr std::string_view kProgram = "tierling-preview";

// Record 1's title field in USERS.DAT; a shorter file does not hold it, and a
// run leaves it unwritten.
constexpr std::int64_t kRecordOneTitleStart =
    UserRecord::kRecordOne * UserRecord::kSize + UserRecord::kTitleOffset;
// The highest level a user record holds.
constexpr std::int16_t kHighestStoredLevel = 255;
// A configuration line quoted in a warning is cut after this many characters.
constexpr std::size_t kQuotedLineLength = 40;

constexpr char kCutMark = '~';
constexpr char kUnshownByte = '?';
constexpr std::size_t kLabelWidth = 21;
constexpr std::size_t kValueWidth = 56;
constexpr std::size_t kLongestText = UserRecord::kTextFieldSize - 1;  // 37 characters
constexpr std::size_t kQuotedTextWidth = kLongestText + 2;            // and the quotes
// Number columns of the rank lists: rank numbers and user counts (at most
// 32767), then levels, minimums (down to -32768) and "Minimum" itself.
constexpr std::size_t kShortNumberWidth = 5;
constexpr std::size_t kLongNumberWidth = 7;

// Something legal that is most likely a mistake, or that would stop a run:
// about TIERLING.CFG line `line`, or (line 0) about what the text names.
struct Warning {
  std::size_t line;
  std::string text;  // UTF-8
};

// What a run would find, and what it would make of the users.
struct Preview {
  Configuration config;
  std::int32_t lastUser = 0;
  std::int64_t fileLength = 0;
  std::optional<std::string> recordOneTitleNow;  // none: USERS.DAT is too short to hold it
  std::vector<std::int16_t> loadedLevels;        // by record number, from record 2
  UserTable users;                               // after the ranking and the title rule
  std::vector<Warning> warnings;
  std::string journal;  // the undo journal's section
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
  if (!holdsRecordOneTitle(fileLength)) return std::nullopt;
  std::string field(static_cast<std::size_t>(UserRecord::kTextFieldSize), '\0');
  field.resize(userFile.readAt(kRecordOneTitleStart, field.data(), field.size()));
  return decodeLengthPrefixed(field);
}

// ---------------------------------------------------------------------------
// Warnings about TIERLING.CFG.

// A configuration line quoted in a warning, in UTF-8, cut when long.
std::string quotedLine(std::string_view line) {
  if (line.size() <= kQuotedLineLength) return "\"" + cp437ToUtf8(line) + "\"";
  return "\"" + cp437ToUtf8(line.substr(0, kQuotedLineLength)) + "...\"";
}

std::string rankText(const RankTable& ranks, std::int32_t rank) {
  return "rank " + std::to_string(rank) + " (\"" + cp437ToUtf8(ranks[rank].name) + "\")";
}

// Blanks, an optional minus sign, digits, blanks.
bool isPlainNumber(std::string_view line) {
  std::size_t k = line.find_first_not_of(' ');
  if (k != std::string_view::npos && line[k] == '-') ++k;
  const std::size_t digits = k;
  while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
  if (k == digits) return false;
  return line.find_first_not_of(' ', k) == std::string_view::npos;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string::npos; }

void warnLineFeeds(std::vector<Warning>& warnings, const std::vector<std::string>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find('\n') == std::string::npos) continue;
    warnings.push_back({k + 1,
                        "holds a line feed without a carriage return (a part saved with "
                        "Unix line ends), and a run reads all of it as this one line: " +
                            quotedLine(lines[k])});
  }
}

void warnNumber(std::vector<Warning>& warnings, const std::vector<std::string>& lines,
                std::size_t line, const char* what, std::int16_t value) {
  if (line > lines.size() || isPlainNumber(lines[line - 1])) return;
  warnings.push_back({line, std::string("the ") + what + " " + quotedLine(lines[line - 1]) +
                                " is not a plain number, and a run reads it as " +
                                std::to_string(value)});
}

// Blank lines at the end that the line count still reads as a rank: ranks
// whose level line is one of them.
void warnTrailingBlankLines(std::vector<Warning>& warnings, const std::vector<std::string>& lines,
                            const RankTable& ranks) {
  std::size_t blank = 0;
  while (blank < lines.size() && isBlank(lines[lines.size() - 1 - blank])) ++blank;
  const std::size_t kept = lines.size() - blank;
  const std::int32_t last = ranks.rankCount();
  std::int32_t first = last + 1;
  while (first > 1 && rankLevelLine(first - 1) > kept) --first;
  if (first > last) return;
  const std::string which = first == last
                                ? "rank " + std::to_string(first)
                                : "ranks " + std::to_string(first) + " to " + std::to_string(last);
  warnings.push_back(
      {kept + 1, std::to_string(blank) + " blank lines at the end count as lines and make " +
                     which + ": " + rankText(ranks, first) + " is read from line " +
                     std::to_string(rankNameLine(first)) + ", and record 1's title from line " +
                     std::to_string(recordOneTitleLine(last))});
}

void warnRanks(std::vector<Warning>& warnings, const RankTable& ranks) {
  for (std::int32_t r = 1; r <= ranks.rankCount(); ++r) {
    const RankEntry& rank = ranks[r];
    if (rank.securityLevel > kHighestStoredLevel) {
      warnings.push_back({rankLevelLine(r), rankText(ranks, r) + " gives level " +
                                                std::to_string(rank.securityLevel) +
                                                ", and a user record holds 0 to 255: a run "
                                                "that raises a user to it stops"});
    }
    if (r > 1 && rank.minScore <= ranks[r - 1].minScore) {
      warnings.push_back(
          {rankMinimumLine(r),
           "the minimum " + std::to_string(rank.minScore) + " of " + rankText(ranks, r) +
               " is not above the minimum " + std::to_string(ranks[r - 1].minScore) + " of " +
               rankText(ranks, r - 1) + ", so no user gets rank " + std::to_string(r - 1)});
    }
  }
}

std::vector<Warning> configurationWarnings(const std::vector<std::string>& lines,
                                           const RankTable& ranks) {
  std::vector<Warning> warnings;
  warnLineFeeds(warnings, lines);
  for (std::int32_t r = 1; r <= ranks.rankCount(); ++r) {
    warnNumber(warnings, lines, rankLevelLine(r), "level", ranks[r].securityLevel);
    warnNumber(warnings, lines, rankMinimumLine(r), "minimum", ranks[r].minScore);
  }
  warnTrailingBlankLines(warnings, lines, ranks);
  warnRanks(warnings, ranks);
  return warnings;
}

std::vector<std::string> configurationLines(FileSystem& files) {
  return readConfigurationLines(readConfigurationBytes(files));
}

// Each check before writing, made as a run makes it; each one a run would
// stop at is a warning that quotes the report the run would give. A check
// that looks further at the file of a failed one is not made.
void addWriteWarnings(std::vector<Warning>& warnings, const RankedBoard& board, FileSystem& files) {
  bool previousFailed = false;
  for (const WriteCheck& check : writeChecks(board, files)) {
    if (check.afterPrevious && previousFailed) continue;
    const std::optional<RunFailure> failure = runStopping([&](Stage& stage) {
      stage = check.stage;
      check.run();
    });
    previousFailed = failure.has_value();
    if (!failure) continue;
    // What the failure is about, unless that is the line the warning names.
    FailureDetail detail = failure->detail;
    if (check.configurationLine != 0 &&
        detail.about == configurationLineName(check.configurationLine)) {
      detail.about.clear();
    }
    warnings.push_back(
        {check.configurationLine, "a run stops before it writes anything, with \"" +
                                      fatalErrorLine(failure->error, failure->place) +
                                      "\": " + failureDetailText(failure->error, detail)});
  }
}

// The journal's account names host paths, and the journal itself is input:
// each line, without its line end, through withoutControlBytes.
std::string shownLines(std::string_view lines) {
  std::string shown;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    shown += withoutControlBytes(lines.substr(0, end)) + '\n';
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  return shown;
}

// The stages of a run up to the title rule and the check before writing,
// without a single write.
Preview readPreview(FileSystem& files, Stage& stage) {
  NullDisplay display;
  RankedBoard board = rankBoard(files, display, stage);
  Preview preview;
  preview.lastUser = board.loaded.lastUser;
  preview.fileLength = board.loaded.fileLength;
  preview.recordOneTitleNow = recordOneTitle(*board.loaded.userFile, board.loaded.fileLength);
  stage = Stage::Configuration;
  preview.warnings = configurationWarnings(configurationLines(files), board.config.ranks);
  addWriteWarnings(preview.warnings, board, files);
  stage = Stage::Undo;
  const JournalPreview journal = previewJournal(files);
  preview.journal = shownLines(journal.section);
  if (!journal.warning.empty()) {
    preview.warnings.push_back({0, withoutControlBytes(journal.warning)});
  }
  // In the order of TIERLING.CFG's lines; what names no line comes last.
  std::stable_sort(preview.warnings.begin(), preview.warnings.end(),
                   [](const Warning& a, const Warning& b) {
                     return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
                   });
  stage = Stage::Update;  // a run closes USERS.DAT in its update stage
  board.loaded.userFile->close();
  preview.config = std::move(board.config);
  preview.loadedLevels = std::move(board.loadedLevels);
  preview.users = std::move(board.loaded.users);
  return preview;
}

// ---------------------------------------------------------------------------
// The text. Lines are laid out in code page 437, one byte a column, and
// turned into UTF-8 whole.

// Every control byte as '?': one byte, one column, safe in any pipe.
std::string shown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = kUnshownByte;
  }
  return out;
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
constexpr Layout kTitlesLayout{1, 1};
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
  return cp437ToUtf8(line) + '\n';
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
                                 {"Name", kQuotedTextWidth},
                                 {"Level", kLongNumberWidth, Align::Right},
                                 {"Minimum", kLongNumberWidth, Align::Right}});
  for (std::int32_t r = 1; r <= ranks.rankCount(); ++r) {
    out += tableLine(kListLayout, {{number(r), kShortNumberWidth, Align::Right},
                                   {quoted(ranks[r].name, kQuotedTextWidth), kQuotedTextWidth},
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

// The users' table, two lines per user: the numbers and the whole name
// (70 columns), then both titles whole in quotes (80 columns).
constexpr std::size_t kRecordWidth = 4;
constexpr std::size_t kNameWidth = kLongestText;
constexpr std::size_t kScoreWidth = 5;
constexpr std::size_t kLevelWidth = 3;
constexpr std::size_t kNewLevelWidth = 5;
constexpr std::size_t kRankWidth = 5;
constexpr std::size_t kFlagWidth = 5;

void appendUserRow(std::string& out, const Preview& preview, std::int32_t record) {
  const UserRow& user = preview.users[record];
  const std::size_t index = static_cast<std::size_t>(record - UserTable::kFirstUser);
  const Outcome outcome = outcomeOf(preview, record);
  const std::string& titleAfter =
      outcome.flagged ? preview.config.ranks[user.rankIndex].name : user.title;
  out += tableLine(kUsersLayout, {{number(record), kRecordWidth, Align::Right},
                                  {shown(user.userName), kNameWidth},
                                  {number(user.score), kScoreWidth, Align::Right},
                                  {number(preview.loadedLevels[index]), kLevelWidth, Align::Right},
                                  {number(user.securityLevel), kNewLevelWidth, Align::Right},
                                  {number(user.rankIndex), kRankWidth, Align::Right},
                                  {flagText(outcome), kFlagWidth}});
  out += tableLine(kTitlesLayout, {{quoted(user.title, kQuotedTextWidth), kQuotedTextWidth},
                                   {quoted(titleAfter, kQuotedTextWidth), kQuotedTextWidth}});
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
                                  {"Rank", kRankWidth, Align::Right},
                                  {"Flag", kFlagWidth}});
  out += tableLine(kTitlesLayout,
                   {{"Title now", kQuotedTextWidth}, {"Title after", kQuotedTextWidth}});
  for (std::int32_t i = UserTable::kFirstUser; i <= preview.lastUser; ++i) {
    appendUserRow(out, preview, i);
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
                                 {"Name", kQuotedTextWidth},
                                 {"Users", kShortNumberWidth, Align::Right},
                                 {"Flagged", kLongNumberWidth, Align::Right}});
  const RankTable& ranks = preview.config.ranks;
  for (std::int32_t r = 0; r <= ranks.rankCount(); ++r) {
    const std::size_t k = static_cast<std::size_t>(r);
    out += tableLine(
        kListLayout,
        {{number(r), kShortNumberWidth, Align::Right},
         {r == 0 ? "(no rank)" : quoted(ranks[r].name, kQuotedTextWidth), kQuotedTextWidth},
         {number(counts.usersByRank[k]), kShortNumberWidth, Align::Right},
         {number(counts.flaggedByRank[k]), kLongNumberWidth, Align::Right}});
  }
}

// "TIERLING.CFG line 4: the level ..." or the text alone.
std::string warningText(const Warning& warning) {
  if (warning.line == 0) return warning.text;
  return configurationLineName(warning.line) + ": " + warning.text;
}

void appendWarnings(std::string& out, const std::vector<Warning>& warnings) {
  if (warnings.empty()) return;
  out += "\nWarnings: " + number(static_cast<std::int64_t>(warnings.size())) + "\n";
  for (const Warning& warning : warnings) out += "Warning: " + warningText(warning) + "\n";
}

std::string formatPreview(const Preview& preview) {
  std::string out =
      "Tierling preview: what a run in this directory would do. Nothing was written.\n\n";
  appendConfiguration(out, preview.config.settings);
  appendRanks(out, preview.config.ranks);
  appendRecordOne(out, preview);
  appendUsers(out, preview);
  appendTotals(out, preview);
  out += preview.journal;
  appendWarnings(out, preview.warnings);
  return out;
}

std::string warningLines(const std::vector<Warning>& warnings) {
  std::string out;
  for (const Warning& warning : warnings) {
    out += std::string(kProgram) + ": warning: " + warningText(warning) + "\n";
  }
  return out;
}

}  // namespace

int previewTierling(std::span<const std::string_view> arguments, FileSystem& files,
                    PreviewOutput& out) {
  if (const std::optional<ArgumentAnswer> answer = answerArguments(Program::Preview, arguments)) {
    out.output = answer->output;
    out.errors = answer->errors;
    return answer->status;
  }
  const std::unique_ptr<FileSystem> readOnly = newReadOnlyFileSystem(files);
  std::vector<Warning> warnings;
  const std::optional<RunFailure> failure = runStopping([&](Stage& stage) {
    const Preview preview = readPreview(*readOnly, stage);
    out.output = formatPreview(preview);
    warnings = preview.warnings;
  });
  if (failure) {
    out.output.clear();
    out.errors = fatalErrorLine(failure->error, failure->place) + "\n" +
                 failureDetailLine(kProgram, failure->error, failure->detail) + "\n";
    return exitStatusOf(failure->error);
  }
  out.errors = warningLines(warnings);
  return warnings.empty() ? kExitNormal : kExitWarnings;
}

}  // namespace tierling
