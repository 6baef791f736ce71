#include "platform/windows/vt_sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tierling {
namespace {

// Each action as a line of text.
class RecordingActions : public VtActions {
 public:
  void text(std::wstring_view characters) override {
    std::string line = "text";
    for (const wchar_t c : characters) line += " " + std::to_string(static_cast<unsigned>(c));
    log.push_back(line);
  }
  void moveCursor(int row, int column) override {
    log.push_back("move " + std::to_string(row) + "," + std::to_string(column));
  }
  void setAttribute(unsigned attribute) override {
    log.push_back("attribute " + std::to_string(attribute));
  }
  void clearScreen() override { log.push_back("clear"); }

  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

Log actionsFor(const std::vector<std::string>& pieces) {
  VtInterpreter interpreter(7);
  RecordingActions actions;
  for (const std::string& piece : pieces) interpreter.feed(piece, actions);
  return actions.log;
}

TEST(VtInterpreterTest, TheScreensSequencesBecomeConsoleCalls) {
  // Magenta (PC 5) on black, clear, then the box corner and a bar cell.
  EXPECT_EQ(actionsFor({"\x1b[35;40m\x1b[2J\x1b[1;1H\xe2\x94\x8c\x1b[7;20H\xe2\x96\x88"}),
            (Log{"attribute 5", "clear", "move 1,1", "text 9484", "move 7,20", "text 9608"}));
  // Light magenta (PC 13) on magenta (PC 5), then back to plain.
  EXPECT_EQ(actionsFor({"\x1b[95;45m 100%\x1b[0m"}),
            (Log{"attribute 93", "text 32 49 48 48 37", "attribute 7"}));
  // Dark grey is bright black; light red is bright red (PC 12).
  EXPECT_EQ(actionsFor({"\x1b[90m\x1b[91m"}), (Log{"attribute 8", "attribute 12"}));
  // A background keeps the foreground, and the other way round.
  EXPECT_EQ(actionsFor({"\x1b[34m\x1b[41m"}), (Log{"attribute 1", "attribute 65"}));
  EXPECT_EQ(actionsFor({"\x1b[H"}), (Log{"move 1,1"}));
}

TEST(VtInterpreterTest, PiecesCutInsideASequenceOrACharacterJoinUp) {
  EXPECT_EQ(actionsFor({"ab\x1b", "[3;", "5Hc\xe2\x96", "\x88"}),
            (Log{"text 97 98", "move 3,5", "text 99", "text 9608"}));
}

TEST(VtInterpreterTest, OtherSequencesAreDropped) {
  EXPECT_EQ(actionsFor({"\x1b[?25lx\x1b[K\x1b"
                        "7y"}),
            (Log{"text 120", "text 121"}));
}

}  // namespace
}  // namespace tierling
