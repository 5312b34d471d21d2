// Query expressions that programs pass to the API's find (key and object
// queries): the first byte chooses the mode and the languages, the rest is
// the expression. What it computes is read back by the session's key query
// parser, as the session would read it.
#include <memory>
#include <string>

#include "api/cplusplus/private/querycomputer.h"
#include "common/server/query.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  zrfuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const std::string rest = in.rest();

  AttributeList types;
  types.setValue("Title", "LangKeyword");
  types.setValue("TimeCreated", "Time");
  RStringSet languages;
  languages.insert("en");
  if (flags & 2) languages.insert("de");
  const ZR_QueryComputer computer(types, languages);
  const int32_t mode = (flags & 1) ? ZR_QueryComputer::OBJQUERY : ZR_QueryComputer::KEYQUERY;
  RString out;
  const int32_t result =
      computer.compute(RString(rest.data(), static_cast<int>(rest.size())), out, mode);
  if (result < 0 || result > ZR_QueryComputer::kTooDeep) __builtin_trap();
  if (result == 0 && mode == ZR_QueryComputer::KEYQUERY) {
    std::string text(out.chars(), static_cast<size_t>(out.length()));
    std::unique_ptr<query> tree(parse_query(&text[0]));
  }
  return 0;
}
