// The progress entry text: its reason attributes written and read back.
#include "api/cplusplus/private/progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/cplusplus/private/object_private.h"
#include "common/utils/verbose.h"

namespace {

const char kTopic[] = "DEB_API_PROGRESS";

// Writes v in decimal at p (at most 11 bytes); the end.
char* decimal(char* p, int32_t v) {
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  if (v < 0) *p++ = '-';
  char digits[10];
  int n = 0;
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// prefix and i in decimal (prefix is one of the two reason names).
RString indexed(const char* prefix, int32_t i) {
  char name[32];
  const size_t n = std::strlen(prefix);
  std::memcpy(name, prefix, n);
  return RString(name, int(decimal(name + n, i) - name));
}

// source;code;quote of one reason (line ends are dropped when the value
// joins the list).
RString reasonValue(const Reason& r) {
  char numbers[32];
  char* p = decimal(numbers, r.source);
  *p++ = ';';
  p = decimal(p, r.code);
  *p++ = ';';
  return RString(numbers, int(p - numbers)) + r.quote;
}

// The reason attributes of an error list: prefix + i and the reason's
// value, appended to out.
void reasonAttributes(const char* prefix, const ErrorPrivate& reasons,
                      std::vector<AttributeEntry>& out) {
  if (!reasons.error()) return;
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): Progress message set");
  const ReasonVector& all = reasons.reasons();
  for (int32_t i = 0; i < all.count(); ++i) {
    out.emplace_back(indexed(prefix, i), reasonValue(all[i]));
    ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): " << out.back().key() << "="
                                                       << out.back().firstValue());
  }
}

// One reason of a stored value: source;code;quote. strtol stops at the
// ";" that ends a number, so each number is read where its text starts.
Reason parseReason(const RString& value) {
  const char* v = value.chars();
  const char* first = std::strchr(v, ';');
  const char* code = first ? first + 1 : v + value.length();
  const char* second = first ? std::strchr(code, ';') : nullptr;
  const char* quote = second ? second + 1 : v + value.length();
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Source: " << RString(
                         v, int(first ? first - v : value.length())));
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Code: " << RString(
                         code, int(second ? second - code : v + value.length() - code)));
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Quote: " << quote);
  Reason r(strtol32(code));
  r.source = strtol32(v);
  r.quote = RString(quote, int(v + value.length() - quote));
  r.type = Reason::kError;
  return r;
}

// The reasons prefix + 0, 1, ... up to the first missing index, appended
// to out; their number.
int32_t takeReasons(const AttributeList& list, const char* prefix, bool traceKeys,
                    const char* found, ErrorPrivate& out) {
  for (int32_t i = 0;; ++i) {
    const RString name = indexed(prefix, i);
    if (traceKeys) ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Key: " << name);
    int32_t at;
    if (!list.find(name, at)) return i;
    const RString value = list[at].firstValue();
    ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): " << found << value);
    out.add(parseReason(value));
  }
}

// Whether key is prefix followed by a decimal index below taken, written
// as indexed() writes it.
bool isTaken(const RString& key, const char* prefix, int32_t taken) {
  const int n = int(std::strlen(prefix));
  if (taken == 0 || key.length() <= n || std::strncmp(key.chars(), prefix, size_t(n)) != 0)
    return false;
  const char* digits = key.chars() + n;
  if (digits[0] == '0' && digits[1] != '\0') return false;
  char* end = nullptr;
  const long i = std::strtol(digits, &end, 10);
  return *end == '\0' && digits[0] >= '0' && digits[0] <= '9' && i < taken;
}

}  // namespace

RString progress_text(const AttributeList& attributes, const ErrorPrivate& messages,
                      const ErrorPrivate& errors) {
  std::vector<AttributeEntry> reasons;
  reasonAttributes("ZR_Message", messages, reasons);
  reasonAttributes("ZR_Error", errors, reasons);
  // One ordered merge with the object's attributes; a name the object
  // holds gets the reason's value as a further value.
  std::sort(reasons.begin(), reasons.end());
  AttributeList list;
  int32_t i = 0;
  size_t j = 0;
  while (i < attributes.count() || j < reasons.size()) {
    if (j == reasons.size() || (i < attributes.count() && attributes[i] < reasons[j])) {
      list.append(attributes[i++]);
    } else if (i == attributes.count() || reasons[j] < attributes[i]) {
      list.append(reasons[j++]);
    } else {
      AttributeEntry both(attributes[i++]);
      both.addValues(reasons[j++]);
      list.append(both);
    }
  }
  const RString text = list.toRecord();
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): Progress object: " << text);
  return text;
}

void read_progress(const RString& text, AttributeList& attributes, ErrorPrivate& messages,
                   ErrorPrivate& errors) {
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Progress object: " << text);
  const AttributeList all(text);
  const int32_t nMessages = takeReasons(all, "ZR_Message", true, "Message found: ", messages);
  const int32_t nErrors = takeReasons(all, "ZR_Error", false, "Error found: ", errors);
  // The rest in one ordered pass, as the object constructor from record
  // text would keep it.
  const RStringSet& synthetic = synthetic_attributes();
  attributes = AttributeList();
  for (int32_t i = 0; i < all.count(); ++i) {
    const AttributeEntry& e = all[i];
    if (isTaken(e.key(), "ZR_Message", nMessages) || isTaken(e.key(), "ZR_Error", nErrors) ||
        synthetic.contains(e.key()))
      continue;
    if (e.key() == "TType")
      attributes.append(AttributeEntry(e.key(), e.firstValue()));
    else
      attributes.append(e);
  }
}
