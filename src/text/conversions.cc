// STUB: to be written.
#include "text/conversions.h"
#include "run/run_error.h"
namespace tierling {
namespace { [[noreturn]] void todo() { throw FatalError(RunError::IllegalFunctionCall, Operation::ParseNumber); } }
std::int16_t roundToInt16(Real) { todo(); }
std::int32_t roundToInt32(Real) { todo(); }
double parseNumber(std::string_view) { todo(); }
std::string formatInteger(std::int32_t) { todo(); }
std::string trimLeft(std::string_view) { todo(); }
std::string trimRight(std::string_view) { todo(); }
std::string fixedText(std::string_view, std::size_t) { todo(); }
void overwriteAt(std::span<char>, std::int32_t, std::string_view) { todo(); }
char charFromByte(std::int32_t) { todo(); }
std::string decodeLengthPrefixed(std::string_view) { todo(); }
std::string encodeLengthPrefixed(std::string_view, std::size_t) { todo(); }
}  // namespace tierling
