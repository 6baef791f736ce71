#include "testing/stage_helpers.h"

#include <utility>

namespace tierling::testing {

std::string fatal(RunError error, Operation operation) {
  return std::string(messageText(error)) + " at " + formatPlace(Stage::Start, operation);
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& failure) {
    return fatal(failure.error(), failure.operation());
  }
  return "none";
}

UserRow user(std::string name, std::int16_t rank, std::int16_t flag) {
  UserRow row;
  row.userName = std::move(name);
  row.rankIndex = rank;
  row.updateFlag = flag;
  return row;
}

UserTable tableOf(const std::vector<UserRow>& rows) {
  UserTable users(static_cast<std::int32_t>(rows.size()) + UserTable::kFirstUser - 1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    users[static_cast<std::int32_t>(k) + UserTable::kFirstUser] = rows[k];
  }
  return users;
}

}  // namespace tierling::testing
