// Object arrays and their sorting.
//
// ZR_Private_ObjectField is the record behind an API object array: the
// objects (SortedObject, which is ZR_Private_Object as an array element) and
// the array's own sort parameters. ZR_Private_SortParams holds a sort order
// text, preferred languages and an attribute type table, each with a
// priority flag. A sort takes each parameter from the caller when the
// caller's value is not empty and the array's flag is clear or the caller's
// is set; otherwise from the array. Neither record is changed by a sort.
//
// The main key (SortedObject::MainKey) is a byte string whose unsigned byte
// order (a proper prefix first) is the wanted order. It joins one component
// per character of the sort order text, each ended by a terminator:
//   one-letter keys   ascending: text 0x01   descending: complement 0xAD
//   (name:D|F|L|S:d)  ascending: text 0x01   descending: complement 0xFF
//   (name:I|E:d)      text 0x01 (the text already carries the direction)
// The complement of a text maps every byte b to (256 - b) mod 256. A "-"
// makes the next one-letter key descending; a parenthesised key neither uses
// nor clears it. An unknown character appends only the terminator of the
// pending direction. The letters:
//   #  "Sequence" (empty is 0) as "%08ld"; a negative n is "-" and the
//      complement of -n as "%08ld" (so more than eight digits compare as text)
//   A  "Author", lower case        P  "Parent", lower case
//   C  "TimeCreated", "19" put before a 17-character value
//   E  "TimeExpire", "19" put before "yy/..." or a 2-character value
//   O  "TimeOpen" as E             M  "TimeModified", else C's value
//   N  "Name"                      S  "Score"
//   T  the title for the languages, folded to lower-case ASCII
//   %  "TType": group "B" + "UGroup", user "A" + "UName", else empty
//   $  "ZR_Version": "experimental", or major and minor as "%08ld" each
//   @  "DocumentType" class: Image A, text B, cluster C, others D
//   t  "DocumentType" kind: collection A (cluster C), else its first letter
//      upper-cased
// A parenthesised key "(name:type:direction)" takes the type letter from its
// own field (first character, upper-cased) or from the type table (Integer I,
// Time D, Float F, LangKeyword L, else S); its direction must start with "+"
// or "-" (for E it is the language list, "%lang" standing for the sort's
// languages). D/F/L/S take the greatest adjusted value (D: "19" as for E;
// L: a "xx:" prefix cut), folded; I the greatest number plus 2^31, inverted
// for "-", as "%08X"; E the position of the first language that starts a
// value, as "%04X" ("FFFF" for none). Anything malformed appends nothing;
// a "(" without ")" swallows the rest. Within one key a name's chosen value
// is remembered, and later parenthesised keys of that name use it alone.
//
// The objects are sorted with RArray's merge sort (nothing moves when the
// keys are already strictly ascending; equal keys end where that sort puts
// them, which is not a stable order). The sort works on (key, position)
// pairs and then moves every object once, so attribute lists are never
// copied.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_OBJECTARRAY_PRIVATE_H
#define ZR_API_CPLUSPLUS_PRIVATE_OBJECTARRAY_PRIVATE_H

#include "api/cplusplus/private/object_private.h"
#include "common/server/attributelist.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

typedef ZR_Private_Object SortedObject;

class ZR_Private_SortParams {
 public:
  // Empty, all flags false.
  ZR_Private_SortParams() {}

  void setSortOrder(const RString& order, bool priority) {
    sortOrder_ = order;
    sortOrderPriority_ = priority;
  }
  void setLanguages(const RStringArray& languages, bool priority) {
    languages_ = languages;
    languagesPriority_ = priority;
  }
  void setTypeInfo(const AttributeList& typeInfo, bool priority) {
    typeInfo_ = typeInfo;
    typeInfoPriority_ = priority;
  }

  const RString& sortOrder() const { return sortOrder_; }
  bool sortOrderPriority() const { return sortOrderPriority_; }
  const RStringArray& languages() const { return languages_; }
  bool languagesPriority() const { return languagesPriority_; }
  const AttributeList& typeInfo() const { return typeInfo_; }
  bool typeInfoPriority() const { return typeInfoPriority_; }

 private:
  RString sortOrder_;
  bool sortOrderPriority_ = false;
  RStringArray languages_;
  bool languagesPriority_ = false;
  AttributeList typeInfo_;
  bool typeInfoPriority_ = false;
};

class ZR_Private_ObjectField {
 public:
  ZR_Private_ObjectField() {}

  RArray<SortedObject>& objects() { return objects_; }
  const RArray<SortedObject>& objects() const { return objects_; }
  ZR_Private_SortParams& params() { return params_; }
  const ZR_Private_SortParams& params() const { return params_; }

  // Computes every object's main key with the parameters chosen from the
  // caller's and the array's own, then sorts; always true.
  bool sort(const ZR_Private_SortParams& caller);

 private:
  RArray<SortedObject> objects_;
  ZR_Private_SortParams params_;
};

// Empties objects, then appends one object per record text, synthetic
// attributes dropped.
void assign_records(RArray<SortedObject>& objects, const RStringArray& records);

// The fields of text between separators, each with blanks and tabs cut at
// both ends; empty fields stay, so there is one more field than separators.
RStringArray split_at_char(const RString& text, char separator);

#endif
