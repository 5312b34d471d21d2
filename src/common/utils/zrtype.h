// Typed column values: one cell of a table column in three forms.
//
//   display  text for people and protocols
//   stored   text as it would stand in an SQL statement
//   raw      the bytes kept in table records and index keys
//
// Type ids and raw layouts (the bytes that reach disk):
//   1 ZRUnsigned32   4 bytes, big-endian
//   2 ZRVarChar      text bytes + NUL                      (length + 1)
//   3 ZRUnsigned64   8 bytes, high word then low, big-endian
//   4 ZRTimeStamp    4 bytes, big-endian encoded time (see environ.h)
//   5 ZRBoolean      1 byte, 0 or 1
//   6 ZRVarCharHash  text bytes + NUL + 4-byte number in HOST byte order
//                                                          (length + 1 + 4)
// Big-endian numbers make a byte-wise compare of two raw forms agree with the
// numeric order. The number of a ZRVarCharHash is the one exception: existing
// records keep it in host order, so it stays that way.
//
// raw() returns a buffer owned by the value, valid until the next raw() call,
// the next change of the value's length, or the value's destruction.
// setDisplay/setStored answer false and leave the value unchanged on bad text.
// compare() answers 1, 0 or -1; values of different type ids compare equal and
// assign() between them does nothing.
#ifndef ZR_COMMON_UTILS_ZRTYPE_H
#define ZR_COMMON_UTILS_ZRTYPE_H

#include <cstdint>
#include <vector>

#include "common/utils/str.h"

// "0x" and the 8 lower-case hex digits of n.
RString hexText32(uint32_t n);
// Reads "0x" and exactly 8 hex digits of either case at p (10 bytes, read
// in place); false, out unchanged, for anything else.
bool parseHex32(const char* p, uint32_t& out);

class ZRType {
 public:
  virtual ~ZRType();

  virtual bool setDisplay(const RString& text) = 0;
  virtual RString display() const = 0;
  virtual bool setStored(const RString& text) = 0;
  virtual RString stored() const = 0;
  // Fixed-size types read exactly size() bytes; the text types read a
  // NUL-terminated text (and ZRVarCharHash the 4 bytes after its NUL).
  virtual void setRaw(const void* bytes) = 0;
  virtual const unsigned char* raw() const = 0;
  virtual void assign(const ZRType& other) = 0;
  virtual int compare(const ZRType& other) const = 0;
  virtual const RString& typeName() const = 0;

  int typeId() const { return typeId_; }
  int size() const { return size_; }

  // 0 for an unknown name (matched exactly).
  static int typeOfName(const RString& name);
  // The empty string for an id outside 1..6.
  static RString nameOfType(int typeId);
  // A new default value owned by the caller; null for an id outside 1..6.
  static ZRType* create(int typeId);

 protected:
  ZRType(int32_t typeId, int32_t size) : typeId_(typeId), size_(size) {}
  ZRType(const ZRType&) = default;
  ZRType& operator=(const ZRType&) = default;

  int32_t typeId_;
  int32_t size_;
};

class ZRUnsigned32 : public ZRType {
 public:
  ZRUnsigned32();
  explicit ZRUnsigned32(uint32_t value);

  bool setDisplay(const RString& text) override;
  RString display() const override;
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;

  uint32_t value() const { return value_; }
  void setValue(uint32_t v) { value_ = v; }

 private:
  uint32_t value_;
  mutable unsigned char raw_[4];
};

class ZRUnsigned64 : public ZRType {
 public:
  ZRUnsigned64();
  ZRUnsigned64(uint32_t high, uint32_t low);

  bool setDisplay(const RString& text) override;
  RString display() const override;
  // The stored form carries the low word only, in both directions.
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;

  uint32_t high() const { return high_; }
  uint32_t low() const { return low_; }
  void set(uint32_t high, uint32_t low) {
    high_ = high;
    low_ = low;
  }

 private:
  uint32_t high_;
  uint32_t low_;
  mutable unsigned char raw_[8];
};

class ZRTimeStamp : public ZRType {
 public:
  ZRTimeStamp();
  explicit ZRTimeStamp(uint32_t encoded);
  // Sets the value as setDisplay does.
  explicit ZRTimeStamp(const RString& display);

  bool setDisplay(const RString& text) override;
  RString display() const override;
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;

  uint32_t value() const { return value_; }
  void setValue(uint32_t encoded) { value_ = encoded; }

 private:
  uint32_t value_;
  mutable unsigned char raw_[4];
};

class ZRBoolean : public ZRType {
 public:
  ZRBoolean();
  explicit ZRBoolean(bool value);

  bool setDisplay(const RString& text) override;
  RString display() const override;
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;

  bool value() const { return value_ != 0; }
  void setValue(bool v) { value_ = v ? 1 : 0; }

 private:
  uint8_t value_;
  mutable unsigned char raw_[1];
};

class ZRVarChar : public ZRType {
 public:
  explicit ZRVarChar(int extra);
  ZRVarChar(const RString& text, int extra);

  // Both take the text as given (quotes are not removed from a stored form).
  bool setDisplay(const RString& text) override;
  RString display() const override;
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;

  const RString& text() const { return text_; }
  void setText(const RString& text);
  int extra() const { return extra_; }
  // Number of leading bytes the two texts share.
  int commonPrefix(const ZRVarChar& other) const;

 private:
  RString text_;
  int extra_;  // kept for callers; nothing reads it
  mutable std::vector<unsigned char> raw_;
};

class ZRVarCharHash : public ZRType {
 public:
  explicit ZRVarCharHash(int extra);
  ZRVarCharHash(const RString& text, int extra);

  // Both take the text as given and reset the number to 0.
  bool setDisplay(const RString& text) override;
  RString display() const override;
  bool setStored(const RString& text) override;
  RString stored() const override;
  void setRaw(const void* bytes) override;
  const unsigned char* raw() const override;
  void assign(const ZRType& other) override;
  // Texts first, then the numbers as unsigned values.
  int compare(const ZRType& other) const override;
  const RString& typeName() const override;
  // As compare, on the texts alone.
  virtual int compareText(const ZRType& other) const;

  const RString& text() const { return text_; }
  // Keeps the number.
  void setText(const RString& text);
  uint32_t number() const { return number_; }
  void setNumber(uint32_t n) { number_ = n; }
  int extra() const { return extra_; }
  int commonPrefix(const ZRVarCharHash& other) const;

 private:
  RString text_;
  uint32_t number_;
  int extra_;  // kept for callers; nothing reads it
  mutable std::vector<unsigned char> raw_;
};

#endif
