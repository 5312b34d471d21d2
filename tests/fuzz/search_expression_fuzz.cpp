// Free-form searches from users: the first byte chooses the options, the
// rest is the value (a line feed in it separates the upper bound of a range
// term). The value is normalised, evaluated to key query text for two
// language sets, turned into a pattern, read as a relative time, and the
// key query text it gave is parsed and examined against a record.
#include <memory>
#include <string>

#include "common/server/query.h"
#include "common/server/searchtools.h"
#include "kit/fuzzkit.h"

namespace {

// Values of at most twelve characters keep the backtracking of the
// generated "~" patterns small.
const char kRecord[] =
    "Title=en:Report 7\nName=Alpha\nKeyword=x y\nTimeCreated=1998/01/01 10:00:00";

RStringSet languages(bool japanese) {
  RStringSet s;
  s.insert("en");
  s.insert(japanese ? "jp" : "de");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  zrfuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const std::string rest = in.rest();
  const RString value(rest.data(), static_cast<int>(rest.size()));

  normaliseSearchExpression(value, flags & 1, flags & 2);
  toCaseInsensitivePattern(value);
  parseRelativeTime(value, flags & 4, flags & 8);

  SearchTermPtr term;
  const size_t lf = rest.find('\n');
  if ((flags & 16) && lf != std::string::npos) {
    term = new SearchAttributes(
        "#TimeCreated", ">", RString(rest.data(), static_cast<int>(lf)), "<",
        RString(rest.data() + lf + 1, static_cast<int>(rest.size() - lf - 1)), flags & 32);
  } else {
    SearchAttributes* words =
        new SearchAttributes("Title", (flags & 64) ? "~" : "=", value, "", "", flags & 32);
    words->setPatternWords(true);
    words->setPhrase(flags & 128);
    term = words;
  }
  SearchTermPtr joined(new SearchAndNot(term, new SearchOr(term, new SearchTerm())));
  for (bool japanese : {false, true}) {
    const RString text = joined->evaluate(languages(japanese));
    int stars = 0;
    for (int i = 0; i < text.length(); ++i) stars += text[i] == '*' || text[i] == '+';
    if (stars > 24) continue;
    std::unique_ptr<query> tree(parse_query(text));
    if (tree) tree->examine(kRecord);
  }
  return 0;
}
