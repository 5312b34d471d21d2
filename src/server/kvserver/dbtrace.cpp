/*
 * Builds a trace line item by item, each item followed by one blank, and hands the text to
 * zr_trace. traceRecord copies a record text line by line, masking lines that begin with
 * "Passwd=".
 */
#include "server/kvserver/dbtrace.h"

#include <cstdio>

#include "common/utils/zrassert.h"

DbTraceLine& DbTraceLine::operator<<(const char* item) {
  // A null item adds nothing but its blank, so the items keep their positions.
  line_ += item != nullptr ? item : "";
  line_ += ' ';
  return *this;
}

DbTraceLine& DbTraceLine::operator<<(int32_t number) { return *this << std::to_string(number); }
DbTraceLine& DbTraceLine::operator<<(uint32_t number) { return *this << std::to_string(number); }
DbTraceLine& DbTraceLine::operator<<(const ObjectID& id) { return *this << id.toString(); }

void DbTraceLine::write() { zr_trace(line_.c_str()); }

std::string traceRecord(const RString& text) {
  static const char kKey[] = "Passwd=";
  const std::string in(text.chars(), static_cast<size_t>(text.length()));
  std::string out;
  out.reserve(in.size());
  size_t start = 0;
  while (start < in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    // Only a line that starts with the key is masked, and everything after the key up to the
    // newline becomes "***": "Passwd=abc" gives "Passwd=***".
    if (in.compare(start, sizeof kKey - 1, kKey) == 0) {
      out += kKey;
      out += "***";
    } else {
      out.append(in, start, end - start);
    }
    // A newline is written only where one was found, so a text without a final newline gets none
    // added.
    if (end < in.size()) out += '\n';
    start = end + 1;
  }
  return out;
}
