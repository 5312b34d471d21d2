// The progress entry text: its reason attributes written and read back.
#include "api/cplusplus/private/progress.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/utils/verbose.h"

namespace {

const char kTopic[] = "DEB_API_PROGRESS";

RString indexed(const char* prefix, int32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", prefix, i);
  return RString(name);
}

// source;code;quote of one reason (line ends are dropped when the value
// joins the list).
RString reasonValue(const Reason& r) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%d;%d;", r.source, r.code);
  return RString(numbers) + r.quote;
}

void addReasons(AttributeList& list, const char* prefix, const ErrorPrivate& reasons) {
  if (!reasons.error()) return;
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): Progress message set");
  const ReasonVector& all = reasons.reasons();
  for (int32_t i = 0; i < all.count(); ++i) {
    const RString name = indexed(prefix, i);
    const RString value = reasonValue(all[i]);
    ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): " << name << "=" << value);
    list.addValue(name, value);
  }
}

int32_t number(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 0)); }

// One reason of a stored value: source;code;quote.
Reason parseReason(const RString& value) {
  const std::string v(value.chars(), size_t(value.length()));
  const size_t first = v.find(';');
  const std::string source = v.substr(0, first);
  std::string code, quote;
  if (first != std::string::npos) {
    const size_t second = v.find(';', first + 1);
    code =
        v.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) quote = v.substr(second + 1);
  }
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Source: " << source.c_str());
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Code: " << code.c_str());
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Quote: " << quote.c_str());
  Reason r(number(code));
  r.source = number(source);
  r.quote = RString(quote.data(), int(quote.size()));
  r.type = Reason::kError;
  return r;
}

void takeReasons(AttributeList& list, const char* prefix, bool traceKeys, const char* found,
                 ErrorPrivate& out) {
  for (int32_t i = 0;; ++i) {
    const RString name = indexed(prefix, i);
    if (traceKeys) ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Key: " << name);
    int32_t at;
    if (!list.find(name, at)) break;
    const RString value = list[at].firstValue();
    list.remove(name);
    ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): " << found << value);
    out.add(parseReason(value));
  }
}

}  // namespace

RString progress_text(const AttributeList& attributes, const ErrorPrivate& messages,
                      const ErrorPrivate& errors) {
  AttributeList list(attributes);
  addReasons(list, "ZR_Message", messages);
  addReasons(list, "ZR_Error", errors);
  const RString text = list.toRecord();
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::setProgress(): Progress object: " << text);
  return text;
}

void read_progress(const RString& text, AttributeList& attributes, ErrorPrivate& messages,
                   ErrorPrivate& errors) {
  ZR_VERBOSE(kTopic, "ZR_API_KVCSP::getProgress(): Progress object: " << text);
  attributes = AttributeList(text);
  takeReasons(attributes, "ZR_Message", true, "Message found: ", messages);
  takeReasons(attributes, "ZR_Error", false, "Error found: ", errors);
}
