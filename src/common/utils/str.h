// RString: the string type of every interface.
//
// A handle on a shared, counted representation (StringRep, a byte buffer
// whose length counts the terminating NUL). Copying costs one count; a string
// copies its representation only before it changes one that others share
// (count >= 2: copy-on-write). Bytes are kept verbatim, embedded NULs
// included; operations working on C strings stop at the first NUL.
//
// Memory: a representation that RString builds from bytes is one heap block,
// the object with its byte array right after it (StringRep::create); an
// adopted array (EAT) stays a block of its own. Growing past the capacity
// moves the bytes to an array of their own, as in any OBuffer.
//
// Positions are ints from 0. Two conventions the system relies on:
//   - index() with a string pattern returns the position just AFTER the end
//     of the first match ("hello".index("lo") == 5), -1 when there is none;
//     with a character it returns the character's own position.
//   - substr(from, to) takes two inclusive positions.
//
// The shared empty representation and the fold table are built on first use
// (function-local statics), so they are ready whatever the order in which
// static initialisers of other units run.
#ifndef ZR_COMMON_UTILS_STR_H
#define ZR_COMMON_UTILS_STR_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "common/utils/buffer.h"

// Marker of the adopting constructors; the only accepted value is 17.
enum EAT { EAT_ADOPT = 17 };

class StringRep final : public OBuffer {
 public:
  explicit StringRep(const char* s);
  StringRep(const char* p, int32_t n);
  StringRep(const char* a, const char* b);
  StringRep(const StringRep& a, const StringRep& b);
  // Adopts buf (new[], size bytes, last byte NUL) as the byte array.
  StringRep(EAT e, char* buf, int32_t size);
  ~StringRep() override {}

  // A new representation (count 0) of the n bytes at p (none when p is null
  // or n < 1) and a NUL, allocated as one block with its array of capacity
  // bytes placed after it. Capacity 0 takes the capacity of a buffer grown
  // to fit (16, then doubling; beyond 4 KB in an array of its own, grown as
  // an OBuffer grows); any other capacity below n + 1 is raised.
  static StringRep* create(const char* p, int32_t n, int32_t capacity);
  // Every representation, created or constructed with new, is freed as the
  // block it came in; never sized, as a created block outgrows the object.
  // The pair keeps new and delete matched; create() places its block with ::new.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }

  // Number of characters: the length without the terminating NUL.
  int32_t size() const { return length() - 1; }
  // Replaces the content by n bytes at p (reusing the array) and a NUL.
  void assign_(const char* p, int32_t n);
  // Appends n bytes before the terminating NUL.
  void append_(const char* p, int32_t n);

 private:
  // Empty, on the lent array of create().
  StringRep(char* storage, int32_t capacity) : OBuffer(storage, capacity) {}
};

class RString {
 public:
  RString();
  RString(const char* s);  // NOLINT: C strings convert implicitly
  RString(const char* p, int n);
  RString(const RString& o) : rep_(o.rep_) { rep_->ref(); }
  RString(EAT e, char* buf, int size);
  ~RString() { rep_->unref(); }

  RString& operator=(const RString& o);
  RString& operator=(const char* s);
  // The n bytes at p (NULs included); reuses the array when unshared.
  RString& assign(const char* p, int n);
  // Room for a length of n bytes without growing again (unshares).
  RString& reserve(int n);

  int length() const { return rep_->size(); }
  const char* chars() const { return rep_->data(); }
  char operator[](int i) const { return rep_->data()[i]; }

  bool operator==(const RString& o) const;
  bool operator==(const char* s) const;
  bool operator!=(const RString& o) const { return !(*this == o); }
  bool operator!=(const char* s) const { return !(*this == s); }
  bool operator<(const RString& o) const;  // unsigned bytes, a prefix first: equivalent iff ==
  bool operator<(const char* s) const;

  RString& operator+=(const RString& t);
  RString& operator+=(const char* s);
  RString& operator+=(char c);
  RString& append(const char* p, int n);

  int index(char c) const { return index(c, 0); }
  int index(char c, int from) const;
  int index(const RString& p) const { return index(p, 0); }
  int index(const RString& p, int from) const;
  int index(const char* p) const { return index(p, 0); }
  int index(const char* p, int from) const;
  bool startsWith(const RString& p) const;

  RString substr(int from, int to) const;
  RString substrFrom(int from) const;
  RString substrUntil(int from, char c) const;

  RString& toLower();
  RString& toUpper();
  RString& replaceChar(char from, char to);
  RString& negate();
  RString& squeeze(char c);
  RString& stripCR();
  RString& addCR();
  RString& replaceAll(const RString& from, const RString& to, bool ignoreCase);
  RString& replaceWord(const RString& from, const RString& to, const RString& delimiters,
                       bool ignoreCase);
  RString& decodeEntities();
  RString& foldToAscii();

  // Tokenizing: from pos, skip delimiters, take the token up to the next
  // delimiter, NUL or end; pos is left on the delimiter that ended it.
  // False (pos and token unchanged) when nothing but delimiters remain.
  bool nextToken(int& pos, const class DelimiterSet& delims, RString& token) const;
  bool nextToken(int& pos, const RString& delims, DelimiterSet& cache, RString& token) const;
  bool nextToken(int& pos, const char* delims, DelimiterSet& cache, RString& token) const;
  bool nextToken(int& pos, char delim, RString& token) const;

  // Reads up to (not including) delim, which is consumed; lines of any length.
  static RString readLine(std::istream& in, char delim);

  // Start-up hooks: each builds its table once; later calls do nothing.
  static void initNilRep();
  static void initFoldTable();

  friend RString operator+(const RString& a, const RString& b);

 private:
  explicit RString(StringRep* rep) : rep_(rep) { rep_->ref(); }
  static StringRep* nilRep_();
  // Copy-on-write: gives this string a private representation.
  void unshare_();
  void install_(const RString& fresh) { *this = fresh; }

  StringRep* rep_;
};

RString operator+(const RString& a, const RString& b);
bool operator==(const char* s, const RString& a);
bool operator!=(const char* s, const RString& a);
bool operator<(const char* s, const RString& a);
std::ostream& operator<<(std::ostream& os, const RString& s);

// Difference of the first differing unsigned bytes; 0 when equal through NUL.
int str_compare(const char* x, const char* y);

// A prepared set of delimiter characters: one table look-up per byte.
class DelimiterSet {
 public:
  DelimiterSet();
  // Makes the n bytes at chars the delimiters; nothing when they are unchanged.
  void set(const char* chars, int n);
  bool isDelimiter(unsigned char c) const { return flags_[c] != 0; }
  const RString& source() const { return source_; }

 private:
  unsigned char flags_[256];
  RString source_;
};

// One row of the entity table: name, Latin-1 code, folded ASCII text.
struct EntityRow {
  const char* name;
  int32_t code;
  const char* fold;
};
// The 100 entity rows, sorted by name in unsigned byte order.
extern const EntityRow kEntityTable[100];
const int kEntityCount = 100;

// Binary search of the entity table (case-sensitive); pos is the row, or the
// row before which name would be inserted.
bool findEntity(const RString& name, int& pos);

#endif
