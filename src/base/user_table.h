#ifndef TIERLING_BASE_USER_TABLE_H_
#define TIERLING_BASE_USER_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/check.h"

namespace tierling {

struct UserRow {
  std::string userName;  // 0 to 37 characters
  std::string title;     // as loaded; never changed
  std::int32_t score = 0;
  std::int16_t securityLevel = 0;
  std::int16_t rankIndex = 0;
  std::int16_t updateFlag = 0;  // 1: the record is rewritten and the user reported
};

// One row per user record 2 to lastUser, addressed by record number.
class UserTable {
 public:
  static constexpr std::int32_t kFirstUser = 2;

  explicit UserTable(std::int32_t lastUser = 1)
      : lastUser_(lastUser),
        rows_(lastUser >= kFirstUser ? static_cast<std::size_t>(lastUser - kFirstUser + 1) : 0) {}

  std::int32_t lastUser() const { return lastUser_; }
  // REQUIRES: 2 <= recordNumber <= lastUser().
  UserRow& operator[](std::int32_t recordNumber) { return rows_[index(recordNumber)]; }
  const UserRow& operator[](std::int32_t recordNumber) const { return rows_[index(recordNumber)]; }

 private:
  std::size_t index(std::int32_t recordNumber) const {
    TIERLING_CHECK(recordNumber >= kFirstUser && recordNumber <= lastUser_);
    return static_cast<std::size_t>(recordNumber - kFirstUser);
  }

  std::int32_t lastUser_;
  std::vector<UserRow> rows_;
};

}  // namespace tierling

#endif  // TIERLING_BASE_USER_TABLE_H_
