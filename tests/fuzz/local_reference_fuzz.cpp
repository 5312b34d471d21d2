// Local reference numbers read from record texts ("Path=" values): only the
// two written forms read, and what reads writes back as the same text up to
// the case of its digits.
#include <strings.h>

#include <cctype>
#include <string>

#include "common/doccache/common/storedpath.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const RString text(input.data(), static_cast<int>(input.size()));
  const LRN lrn(text);
  const bool readShort = input.size() == static_cast<size_t>(LRN::kShortLength);
  const bool readLong = input.size() == static_cast<size_t>(LRN::kLongLength);
  if (!readShort && !readLong) {
    if (lrn != LRN()) __builtin_trap();
    return 0;
  }
  if (readShort && lrn.second != -1) __builtin_trap();
  // A text of either length reads exactly when it is the written form of
  // what it reads as, the case of its digits aside.
  const RString written = readShort ? lrn.toShortString() : lrn.toString();
  if (written.length() != static_cast<int>(input.size())) __builtin_trap();
  const bool writtenForm = input.find('\0') == std::string::npos &&
                           input.compare(0, 4, "DC0x") == 0 &&
                           (readShort || input.compare(12, 3, " 0x") == 0) &&
                           strcasecmp(written.chars(), input.c_str()) == 0;
  if (!writtenForm && lrn != LRN()) __builtin_trap();
  // And every text of the form reads (checked apart from the reader).
  bool form = input.compare(0, 4, "DC0x") == 0 && (readShort || input.compare(12, 3, " 0x") == 0);
  for (size_t i = 4; form && i < input.size(); ++i)
    if ((i < 12 || i >= 15) && !std::isxdigit(static_cast<unsigned char>(input[i]))) form = false;
  if (form != writtenForm) __builtin_trap();
  if (LRN(written) != lrn || LRN(lrn.toString()) != lrn) __builtin_trap();
  return 0;
}
