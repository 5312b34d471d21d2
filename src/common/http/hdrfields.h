// HeaderFields: the field list of an HTTP or mail header.
//
// A sorted array of HeaderField records, ordered by name under a case-blind
// comparison (bytes compared after ASCII lower-casing, as strcasecmp does in
// the C locale); no two names are equal under it. Field names are compared
// without regard to case everywhere; values are kept byte for byte.
//
// Spelling of names: add() and addField() append to an existing field and
// keep the spelling it was stored with; set() replaces the field, name
// included, so after parsing "content-type: a", set("Content-Type", "b")
// leaves "Content-Type" holding the single value "b".
//
// Text form (all): for each field in list order and each of its values in
// order, name + sep + value + end; after the last field, trailer. With ": ",
// "\r\n" and "" this is a mail or HTTP header block: "To: x\r\nX-Mailer: y\r\n".
// A field held in the list has at least one value; all() on a field without
// values is a fatal assertion.
//
// Ownership: the list owns its element array and the fields in it; names
// and values are shared RString handles, so copying a list copies no bytes
// of text. The look-up results (value, values, field, shortestValue) are
// copies and stay valid whatever happens to the list afterwards. No
// locking: one thread of control.
#ifndef ZR_COMMON_HTTP_HDRFIELDS_H
#define ZR_COMMON_HTTP_HDRFIELDS_H

#include <cstdint>
#include <iosfwd>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Case-blind comparison of two NUL-terminated names (ASCII lower-casing):
// negative, 0 or positive as strcasecmp.
int header_name_compare(const char* a, const char* b);

// One field: a name and its values in the order they were added.
struct HeaderField {
  HeaderField() {}
  // A field with no values, for look-ups by name.
  explicit HeaderField(const RString& n) : name(n) {}
  HeaderField(const RString& n, const RString& value) : name(n) { values.append(value); }

  RString name;
  RStringArray values;
};

class HeaderFields {
 public:
  HeaderFields() : count_(0), elems_(nullptr), capacity_(0) {}
  HeaderFields(const HeaderFields& o);
  // The fields from..from+n-1 of o: from raised to 0, n lowered to what is
  // left; empty when from is beyond the end or n < 1.
  HeaderFields(const HeaderFields& o, int32_t from, int32_t n);
  HeaderFields& operator=(const HeaderFields& o);
  ~HeaderFields();
  void clear();

  int32_t count() const { return count_; }
  // REQUIRES: 0 <= i < count (unchecked). Fields in case-blind name order.
  const HeaderField& operator[](int32_t i) const { return *elems_[i]; }

  // Binary search: true with pos at the field, or false with pos where a
  // field of that name would be inserted.
  bool find(const RString& name, int32_t& pos) const;
  // Inserts in order; false and no change when the name is present.
  bool insert(const HeaderField& f);
  // False when absent.
  bool remove(const RString& name);
  // Appends f's values to the field of that name (stored spelling kept), or
  // inserts f as given.
  void addField(const HeaderField& f);
  // Appends one value, creating the field (with this spelling) when absent.
  void add(const RString& name, const RString& value);
  // Afterwards the field holds exactly this value, under this spelling.
  void set(const RString& name, const RString& value);

  // The first value; empty when absent.
  RString value(const RString& name) const;
  // All values; empty when absent.
  RStringArray values(const RString& name) const;
  // The field; an empty field (empty name, no values) when absent.
  HeaderField field(const RString& name) const;
  // The shortest value (the first of equally short ones); empty when absent.
  RString shortestValue(const RString& name) const;
  bool contains(const RString& name) const;

  // Length in bytes of what all() gives for the same arguments.
  int32_t All(const RString& sep, const RString& end, const RString& trailer) const;
  // The text form (see above), built in one buffer of exactly that length.
  RString all(const RString& sep, const RString& end, const RString& trailer) const;

  // Set operations on the names, by a merge of the two sorted arrays.
  // unite: every name of either list (a name in both keeps this list's field).
  void unite(const HeaderFields& o);
  // Keeps the names also present in o.
  void intersect(const HeaderFields& o) { filter_(o, true); }
  // Drops the names present in o.
  void subtract(const HeaderFields& o) { filter_(o, false); }
  // Same count and same names in order; values are not compared.
  bool operator==(const HeaderFields& o) const;

  // Debug print: each name, a newline, the values separated by blanks, a
  // final newline.
  void print(std::ostream& os) const;

 private:
  // Room for one more element: capacity 1 first, then doubling.
  void grow_();
  // Keeps this list's fields that are (keepCommon) or are not in o.
  void filter_(const HeaderFields& o, bool keepCommon);
  // Becomes a copy of o's fields from..from+n-1 (clamped as above).
  void assign_(const HeaderFields& o, int32_t from, int32_t n);

  // The fields are held through pointers, so that inserting into a long
  // list moves pointers rather than copying names and value arrays: a head
  // of many short lines costs little however its names are ordered.
  int32_t count_;
  HeaderField** elems_;
  int32_t capacity_;
};

#endif
