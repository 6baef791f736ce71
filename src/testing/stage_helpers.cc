/*
 * Builds small tables for tests and turns a stopped action into a value to compare. errorOf and
 * failureOf both run the action through caughtFailure and keep part of its result.
 */
#include "testing/stage_helpers.h"

#include <utility>

namespace tierling::testing {

std::string fatal(RunError error, Operation operation) {
  return std::string(messageText(error)) + " at " + formatPlace(Stage::Start, operation);
}

// Catches FatalError only; any other exception passes on to the caller.
std::optional<FatalError> caughtFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& failure) {
    return failure;
  }
  return std::nullopt;
}

std::optional<RunError> errorOf(const std::function<void()>& action) {
  const std::optional<FatalError> failure = caughtFailure(action);
  if (!failure) return std::nullopt;
  return failure->error();
}

std::string failureOf(const std::function<void()>& action) {
  const std::optional<FatalError> failure = caughtFailure(action);
  return failure ? fatal(failure->error(), failure->operation()) : "none";
}

UserRow user(std::string name, std::int16_t rank, std::int16_t flag) {
  UserRow row;
  row.userName = std::move(name);
  row.rankIndex = rank;
  row.updateFlag = flag;
  return row;
}

UserTable tableOf(const std::vector<UserRow>& rows) {
  // The argument equals the last index written below: three rows from record 2 give 3 + 2 - 1 = 4.
  UserTable users(static_cast<std::int32_t>(rows.size()) + UserTable::kFirstUser - 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    users[static_cast<std::int32_t>(k) + UserTable::kFirstUser] = rows[k];
  }
  return users;
}

RankTable ranksOf(const std::vector<RankEntry>& entries) {
  RankTable ranks;
  // Appended, not assigned, so whatever a new RankTable already holds stays in front.
  ranks.entries.insert(ranks.entries.end(), entries.begin(), entries.end());
  return ranks;
}

}  // namespace tierling::testing
