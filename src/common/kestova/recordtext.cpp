// Object record text helpers.
#include "common/kestova/recordtext.h"

#include <cstring>

#include "common/utils/environ.h"

RecordKeys::RecordKeys()
    : objectIdEq("ObjectID="),
      goidEq("GOid="),
      protocolEq("Protocol="),
      hostEq("Host="),
      portEq("Port="),
      gopherTypeEq("GopherType="),
      positionEq("Position="),
      pathEq("Path="),
      nameEq("Name="),
      authorEq("Author="),
      timeCreatedEq("TimeCreated="),
      timeModifiedEq("TimeModified="),
      timeOpenEq("TimeOpen="),
      timeExpireEq("TimeExpire="),
      documentTypeEq("DocumentType="),
      collectionTypeEq("CollectionType="),
      typeEq("Type="),
      titleEq("Title="),
      hintEq("Hint="),
      keywordEq("Keyword="),
      titleDot("Title."),
      gerEq("ger="),
      engEq("eng="),
      link("Link"),
      anchor("Anchor"),
      document("Document"),
      collection("collection"),
      cluster("Cluster") {}

const RecordKeys& recordKeys() {
  static const RecordKeys keys;
  return keys;
}

namespace {

// Builds the keys before main runs.
struct RecordKeysInit {
  RecordKeysInit() { recordKeys(); }
} recordKeysInit;

// From position from on, the end of the first occurrence of key that starts
// a line (the start of its value); -1 when there is none. Each line is
// looked at once: after an occurrence inside a line the search goes on after
// that line's end.
int keyAtLineStart(const RString& record, const RString& key, int from) {
  while (from <= record.length()) {
    int end = record.index(key, from);
    if (end < 0) return -1;
    // index gives the position just after the match, so subtracting the key length finds where the
    // key starts: in "Name=x\nType=y", key "Type=" ends at 12, starts at 7, and record[6] is a
    // line feed, so 12 is returned.
    int start = end - key.length();
    if (start == 0 || record[start - 1] == '\n') return end;
    // The search resumes on the next line, so a later occurrence on the same line is never looked
    // at; a match on the last line without a line feed ends the search.
    int lf = record.index('\n', end);
    if (lf < 0) return -1;
    from = lf + 1;
  }
  return -1;
}

// The rest of the line from position at (the value of a key ending there).
RString lineRest(const RString& record, int at) { return record.substrUntil(at, '\n'); }

// Calls take(value) for every line that begins with key.
template <class Take>
void eachValue(const RString& record, const RString& key, Take take) {
  int from = 0;
  for (;;) {
    int at = keyAtLineStart(record, key, from);
    if (at < 0) return;
    take(lineRest(record, at));
    // The search goes on from the line after this value, so each line gives at most one value.
    int lf = record.index('\n', at);
    if (lf < 0) return;
    from = lf + 1;
  }
}

bool isTimeName(const RString& name) {
  return name == "TimeCreated" || name == "TimeModified" || name == "TimeOpen" ||
         name == "TimeExpire";
}

typedef void (*TimeConversion)(RString& out, const char* text);

// The new text is built separately and assigned to record only after every line has been read,
// because line positions refer to the old text.
void convertRecordTimes(RString& record, TimeConversion convert) {
  RString result;
  bool first = true;
  int n = record.length();
  int p = 0;
  while (p < n) {
    int lf = record.index('\n', p);
    int end = lf < 0 ? n : lf;
    // substr takes an inclusive last position, so end - 1 leaves out the line feed; for an empty
    // line p equals end and the line has no '='.
    RString line = record.substr(p, end - 1);
    p = end + 1;
    int eq = line.index('=');
    if (eq < 0) continue;  // empty lines and lines without '=' are dropped
    // The name is the text before the first '=', so only an exact time name is converted;
    // "DocumentTime=..." or "TimeOpenX=..." stays as it is.
    RString name = line.substr(0, eq - 1);
    if (isTimeName(name)) {
      RString converted;
      convert(converted, line.chars() + eq + 1);
      line = name + "=" + converted;
    }
    // The separator is added only between kept lines, so dropped lines leave no empty lines and
    // nothing follows the last line.
    if (!first) result += '\n';
    result += line;
    first = false;
  }
  record = result;
}

}  // namespace

bool objectIDOf(const RString& record, ObjectID& out) {
  RString value;
  // The ObjectID= key goes through the same start-of-line search as valueOf, so "GOid=" or a title
  // containing "ObjectID=" is never taken.
  if (!valueOf(record, recordKeys().objectIdEq, value)) {
    out = ObjectID();
    return false;
  }
  out = ObjectID(value);
  return true;
}

bool valueOf(const RString& record, const RString& key, RString& value) {
  int at = keyAtLineStart(record, key, 0);
  if (at < 0) return false;
  value = lineRest(record, at);
  return true;
}

RString valueOf(const RString& record, const RString& key) {
  RString value;
  valueOf(record, key, value);
  return value;
}

int32_t allValuesOf(const RString& record, const RString& key, RStringSet& values) {
  // Duplicate values collapse in the set, and the count returned includes what the set held before
  // the call.
  eachValue(record, key, [&values](const RString& v) { values.insert(v); });
  return values.count();
}

int32_t allValuesOf(const RString& record, const RString& key, RStringArray& values) {
  eachValue(record, key, [&values](const RString& v) { values.append(v); });
  return values.count();
}

bool nextAttribute(const RString& record, int32_t& position, RString& name, RString& value) {
  int n = record.length();
  // A negative position is read as 0.
  int p = position < 0 ? 0 : position;
  while (p < n && record[p] == '\n') ++p;
  if (p >= n) {
    position = n;
    return false;
  }
  const char* text = record.chars();
  const char* lf =
      static_cast<const char*>(std::memchr(text + p, '\n', static_cast<size_t>(n - p)));
  int end = lf == nullptr ? n : static_cast<int>(lf - text);
  // position moves past the line even when it has no '=', so a caller that ignores the false
  // result continues with the next line.
  position = end;
  const char* eq =
      static_cast<const char*>(std::memchr(text + p, '=', static_cast<size_t>(end - p)));
  if (eq == nullptr) return false;
  const int at = static_cast<int>(eq - text);
  // Only the first '=' splits the line: "a=b=c" gives name "a" and value "b=c".
  name.assign(text + p, at - p);
  value.assign(eq + 1, end - at - 1);
  return true;
}

void recordTimesToGMT(RString& record) { convertRecordTimes(record, &Environ::localToGMT); }

void recordTimesToLocal(RString& record) { convertRecordTimes(record, &Environ::gmtToLocal); }
