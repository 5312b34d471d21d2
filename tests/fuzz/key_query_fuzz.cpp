// Key queries from clients: the text up to the first NUL byte is the query,
// the rest a record text; the query is parsed and the tree examines the
// record (twice: the answer must not change).
//
// The "~" terms run the backtracking compact matcher, which can take time
// exponential in the length of a value for patterns with many choices
// ("*", "+", "?", "|"); with such a pattern the record is cut as the
// compact_regexp target cuts its subject.
#include <cmath>
#include <memory>
#include <string>

#include "common/server/query.h"
#include "kit/fuzzkit.h"

namespace {

size_t recordLimit(const std::string& query) {
  if (query.find('~') == std::string::npos) return 8192;
  int choices = 0;
  for (char c : query) choices += c == '*' || c == '+' || c == '?' || c == '|';
  if (choices <= 1) return 512;
  return static_cast<size_t>(20.0 / std::log2(choices + 1.0)) + 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  std::string text = bytes.substr(0, nul);
  std::string record =
      nul == std::string::npos ? std::string("Name=a\nTitle=en:x") : bytes.substr(nul + 1);
  if (record.size() > recordLimit(text)) record.resize(recordLimit(text));

  const std::string original = text;
  std::unique_ptr<query> tree(parse_query(&text[0]));
  // The parser writes terminators only over the bytes of the text.
  if (text.size() != original.size()) __builtin_trap();
  if (!tree) return 0;
  const RString r(record.data(), static_cast<int>(record.size()));
  const bool first = tree->examine(r);
  if (tree->examine(r) != first) __builtin_trap();

  // The same text through the copying form gives the same answer.
  std::unique_ptr<query> again(parse_query(RString(original.c_str())));
  if (!again || again->examine(r) != first) __builtin_trap();
  return 0;
}
