#ifndef TIERLING_TESTING_STAGE_HELPERS_H_
#define TIERLING_TESTING_STAGE_HELPERS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/settings.h"
#include "base/user_table.h"

namespace tierling::testing {

// A failure as text, such as "Overflow at 0000:0201": the error's message and
// the operation it was met in.
std::string fatal(RunError error, Operation operation);

// The failure `action` stopped with; nothing when it returns.
std::optional<FatalError> caughtFailure(const std::function<void()>& action);
// The same, only its error.
std::optional<RunError> errorOf(const std::function<void()>& action);

// "none" when `action` returns, else the failure it stopped with, as fatal() gives it.
std::string failureOf(const std::function<void()>& action);

// A user named `name` at `rank`, marked for update unless `flag` is 0.
UserRow user(std::string name, std::int16_t rank, std::int16_t flag = 1);

// A user table whose records 2, 3, ... hold `rows` in order.
UserTable tableOf(const std::vector<UserRow>& rows);

// A rank table whose ranks 1, 2, ... are `entries` in order.
RankTable ranksOf(const std::vector<RankEntry>& entries);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_STAGE_HELPERS_H_
