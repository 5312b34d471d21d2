// Escaping of plain text into HTML text.
//
//   html_escape         '"' & < > become "&quot;" "&amp;" "&lt;" "&gt;";
//                       every other byte (the apostrophe too) is copied, and
//                       existing entities are not recognised ("&amp;" gives
//                       "&amp;amp;").
//   html_escape_latin1  the same four, the Latin-1 umlauts and sharp s by
//                       name ("&auml;" .. "&szlig;"), and the other Latin-1
//                       letters (192..255 except 215 and 247) as decimal
//                       references ("&#233;"). Other bytes, the Latin-1
//                       symbols 160..191 included, are copied.
//   substituteChars     replaces each byte that is a key of a CharStringMap
//                       by the key's text.
//
// Each function changes the text where it stands and returns its new value.
// A text with nothing to escape is returned as it is, without copying.
//
// CharStringMap: pairs (byte, text) kept sorted by the byte's unsigned value,
// keys unique; the sorted-array operations of common/utils/rarray.h (ordered
// insertion, binary search, removal, set operations by key, copying of a
// sub-range) apply, plus the by-key helpers below.
#ifndef ZR_COMMON_UTILS_HTMLESCAPE_H
#define ZR_COMMON_UTILS_HTMLESCAPE_H

#include <cstdint>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

// One entry of a CharStringMap; pairs compare by key only.
struct CharStringPair {
  CharStringPair() {}
  explicit CharStringPair(unsigned char k) : key(k) {}
  CharStringPair(unsigned char k, const RString& t) : key(k), text(t) {}

  bool operator==(const CharStringPair& o) const { return key == o.key; }
  bool operator<(const CharStringPair& o) const { return key < o.key; }

  unsigned char key = 0;
  RString text;
};

class CharStringMap : public RSortedArray<CharStringPair> {
 public:
  CharStringMap() {}
  CharStringMap(const CharStringMap& o, int32_t from, int32_t n)
      : RSortedArray<CharStringPair>(o, from, n) {}

  using RSortedArray<CharStringPair>::insert;
  using RSortedArray<CharStringPair>::remove;
  // Adds (key, text) in order; false, changing nothing, when key is present.
  bool insert(unsigned char key, const RString& text) { return insert(CharStringPair(key, text)); }
  // Removes the pair of key; false when there is none.
  bool removeKey(unsigned char key) { return remove(CharStringPair(key)); }
  // Removes the pair at pos; false when pos is outside 0..count-1.
  bool removeAt(int32_t pos);
  // The text of key, or null when key is absent.
  const RString* lookup(unsigned char key) const;
};

// Writes "key text" pairs, one blank after each, then newline and flush.
template <>
void RArrayBase<CharStringPair>::print(std::ostream& os) const;

RString substituteChars(RString& text, const CharStringMap& map);
RString html_escape(RString& text);
RString html_escape_latin1(RString& text);

#endif
