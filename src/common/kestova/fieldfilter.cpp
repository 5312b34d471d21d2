// Field filters and filter lists.
#include "common/kestova/fieldfilter.h"

#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

bool SGMLISOToLowerASCIIFilter::doIt(const RString& input, RString& output) {
  output = input;
  output.foldToAscii();
  return true;
}

bool SGMLToISOFilter::doIt(const RString& input, RString& output) {
  output = input;
  output.decodeEntities();
  return true;
}

// Whitespace runs collapse, so "  Ab\tCD\n" becomes "ab cd", and input with only whitespace
// becomes empty.
bool ASCIILowerFilter::doIt(const RString& input, RString& output) {
  const char* s = input.chars();
  int n = input.length();
  RString joined;
  int i = 0;
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    if (i >= n) break;
    int start = i;
    bool ascii = true;
    while (i < n && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') {
      // One byte at or above 0x80 keeps the whole word's case unchanged.
      if (static_cast<unsigned char>(s[i]) >= 0x80) ascii = false;
      ++i;
    }
    RString word(s + start, i - start);
    if (ascii) word.toLower();
    // A blank goes only between words, never before the first.
    if (joined.length() != 0) joined += ' ';
    joined += word;
  }
  output = joined;
  return true;
}

bool FieldFilterList::doIt(const RString& input, RString& output) const {
  if (count() == 0) {
    zr_trace("FieldFilterList::doIt(): no filters");
    output = input;
    return true;
  }
  bool first = true;
  for (int32_t i = 0; i < count(); ++i) {
    FieldFilter* f = (*this)[i].ptr();
    // Null entries are skipped, so a list of only nulls never writes output.
    if (f == nullptr) {
      if (verbose_flag)
        zr_trace((NString(i, "FieldFilterList::doIt(): filter #%d") + " is null").chars());
      continue;
    }
    if (verbose_flag)
      zr_trace((NString(i, "FieldFilterList::doIt(): filter #%d") + " is a " + f->name()).chars());
    // Each filter after the first reads what the one before left.
    RString in = first ? input : output;
    first = false;
    // The failing filter's partial output is left as it wrote it.
    if (!f->doIt(in, output)) {
      if (verbose_flag)
        zr_trace((NString(i, "FieldFilterList::doIt(): filter #%d") + " failed").chars());
      return false;
    }
  }
  return true;
}
