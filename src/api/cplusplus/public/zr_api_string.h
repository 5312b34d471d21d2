// ZR_API_String and ZR_API_StringArray: the text values of the client API.
//
// Every API record that carries a name, an identifier, a version number, a
// language list or an attribute selector carries it in one of these.
//
// ZR_API_String owns one foundation string (RString) on the heap. Copies
// share the bytes; a change to one copy first gives it bytes of its own, so
// each handle behaves as an independent value. The bytes always end with a
// NUL; string() never returns a null pointer (the empty string points at "").
// compare() compares bytes as unsigned values up to the first difference; a
// proper prefix compares below the longer text.
//
// ZR_API_StringArray owns one sorted set of strings (RStringSet): ascending
// in unsigned byte order, a proper prefix first, never two equal strings.
// Positions run from 0 to count()-1 and move when strings are inserted or
// removed before them. Insertion and removal search by halving; the union
// (operator+) is one merge of both sorted sequences.
//
// Neither class fails: a position out of range answers false and leaves the
// out argument alone. One thread; the counts of shared bytes are plain.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_STRING_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_STRING_H

class RString;
template <class T>
class RSortedArray;

class ZR_API_String {
 public:
  ZR_API_String();
  ZR_API_String(const ZR_API_String& o);
  // A null pointer or "" gives the empty string.
  ZR_API_String(const char* text);  // NOLINT: texts convert, as to RString
  // n bytes from p, NUL appended; a null p or n <= 0 gives the empty string.
  ZR_API_String(const char* p, int n);
  // For the implementation: a string sharing r's bytes.
  explicit ZR_API_String(const RString& r);
  ~ZR_API_String();
  ZR_API_String& operator=(const ZR_API_String& o);

  int length() const;
  // Valid until this string changes or goes away.
  const char* string() const;

  // Each appends and returns this string; null or "" change nothing.
  ZR_API_String& append(const ZR_API_String& o);
  ZR_API_String& append(const char* text);
  ZR_API_String& append(const char* p, int n);
  ZR_API_String& append(char c);

  // 0 when equal, else the first differing byte of a minus that of b
  // (unsigned). A null text reads as "".
  static int compare(const ZR_API_String& a, const ZR_API_String& b);
  static int compare(const char* a, const ZR_API_String& b);
  static int compare(const ZR_API_String& a, const char* b);

  // For the implementation: the string beneath.
  const RString& rstring_() const { return *rep_; }

 private:
  RString* rep_;
};

ZR_API_String operator+(const ZR_API_String& a, const ZR_API_String& b);

class ZR_API_StringArray {
 public:
  ZR_API_StringArray();
  ZR_API_StringArray(const ZR_API_StringArray& o);
  // The texts of a list ended by a null pointer, inserted in list order.
  explicit ZR_API_StringArray(const char* const* list);
  // The strings of a sorted set, in its (sorted) order.
  explicit ZR_API_StringArray(const RSortedArray<RString>& set);
  ~ZR_API_StringArray();
  ZR_API_StringArray& operator=(const ZR_API_StringArray& o);

  int count() const;
  // false (out unchanged) when i < 0 or i >= count(); else out = string i.
  bool string(int i, ZR_API_String& out) const;
  // false, changing nothing, when an equal string is present.
  bool insert(const ZR_API_String& s);
  // false when no equal string is present.
  bool remove(const ZR_API_String& s);

  // For the implementation: the set beneath.
  const RSortedArray<RString>& set_() const { return *set_rep_; }

  friend ZR_API_StringArray operator+(const ZR_API_StringArray& a, const ZR_API_StringArray& b);
  friend bool operator==(const ZR_API_StringArray& a, const ZR_API_StringArray& b);

 private:
  RSortedArray<RString>* set_rep_;
};

#endif
