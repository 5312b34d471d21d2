#include "common/utils/htmlescape.h"

#include <ostream>

bool CharStringMap::removeAt(int32_t pos) {
  if (pos < 0 || pos >= count_) return false;
  removeAt_(pos);
  return true;
}

const RString* CharStringMap::lookup(unsigned char key) const {
  int32_t pos;
  if (!find(CharStringPair(key), pos)) return nullptr;
  return &elems_[pos].text;
}

template <>
void RArrayBase<CharStringPair>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i)
    os << static_cast<unsigned>(elems_[i].key) << ' ' << elems_[i].text << ' ';
  os << std::endl;
}

namespace {

// The markup characters; with latin1, also the umlauts and sharp s.
CharStringMap makeEscapes(bool latin1) {
  static const struct {
    unsigned char key;
    const char* text;
  } kMarkup[] = {{34, "&quot;"}, {38, "&amp;"}, {60, "&lt;"}, {62, "&gt;"}},
    kUmlauts[] = {{228, "&auml;"}, {246, "&ouml;"}, {252, "&uuml;"}, {196, "&Auml;"},
                  {214, "&Ouml;"}, {220, "&Uuml;"}, {223, "&szlig;"}};
  CharStringMap map;
  for (const auto& e : kMarkup) map.insert(e.key, e.text);
  if (latin1)
    for (const auto& e : kUmlauts) map.insert(e.key, e.text);
  return map;
}

// A Latin-1 letter without a named escape gets a decimal reference.
bool numberedLetter(unsigned char c) { return c >= 192 && c != 215 && c != 247; }

// The walk shared by the escapes: runs of unchanged bytes are copied whole.
// The result is only built once a byte has to change.
RString substitute(RString& text, const CharStringMap& map, bool numbered) {
  const char* s = text.chars();
  const int n = text.length();
  RString out;
  bool changed = false;
  int run = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const RString* replacement = map.lookup(c);
    char reference[7];
    if (replacement == nullptr) {
      if (!numbered || !numberedLetter(c)) continue;
      // "&#%03.3lu;": the letters are 192..255, always three digits.
      reference[0] = '&';
      reference[1] = '#';
      reference[2] = static_cast<char>('0' + c / 100);
      reference[3] = static_cast<char>('0' + c / 10 % 10);
      reference[4] = static_cast<char>('0' + c % 10);
      reference[5] = ';';
      reference[6] = '\0';
    }
    out.append(s + run, i - run);
    if (replacement != nullptr)
      out += *replacement;
    else
      out.append(reference, 6);
    run = i + 1;
    changed = true;
  }
  if (!changed) return text;
  out.append(s + run, n - run);
  text = out;
  return text;
}

}  // namespace

RString substituteChars(RString& text, const CharStringMap& map) {
  return substitute(text, map, false);
}

RString html_escape(RString& text) {
  static const CharStringMap kMap = makeEscapes(false);
  return substitute(text, kMap, false);
}

RString html_escape_latin1(RString& text) {
  static const CharStringMap kMap = makeEscapes(true);
  return substitute(text, kMap, true);
}
