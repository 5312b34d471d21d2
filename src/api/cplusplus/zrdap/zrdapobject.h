// ZRDAPObject: one typed value of the directory protocol; ZRDAPObjectField:
// an object array or an error written as a header value and its elements.
// Every argument and result of the protocol travels as such values, and this
// is the one place that writes and reads their text.
//
// Text of a value:
//   "ZR_DAP_TYPE=" kind LF, then the value lines (each ending with LF), then
//   one empty line (LF). The integer 42 is "ZR_DAP_TYPE=Integer\n42\n\n".
// Kinds and their value lines:
//   String       the string escaped, one line; none for the empty string
//   StringArray  one escaped line per non-empty element, in index order
//   Object       the object's record text (AttributeList::toRecord), as is
//   Reason       "ZR_Reason_<field>=" lines in the field order source,
//                sourcename, code, xpos, ypos, zpos, line, quote, file,
//                isunrolled, type; ints only when not 0, texts only when not
//                empty (quote and file escaped), isunrolled and type always
//   Integer      "%ld" of the number
//   ObjectArray, Error  (header values of ZRDAPObjectField) a "Count=" line
// Escaping turns LF into backslash n, CR into backslash r and backslash
// into two backslashes, so that every string reads back as written (a raw
// CR before an LF would fold away on receipt); unescaping undoes all three
// and keeps any other backslash pair as it is. A peer that sends a raw CR
// inside a string is still read as before.
//
// Receiving (add): a value is fed the bytes of a stream piece by piece and
// consumes them up to and including the LF of its closing empty line, so the
// rest of the piece belongs to the next value. CR LF pairs fold to LF; a CR
// that ends a piece is held until the next piece shows whether an LF follows,
// so the value read never depends on where the stream was cut. On completion
// the first line that begins with "ZR_DAP_TYPE=" names the kind; when that
// line was not the first the value is complete and not ok (isOk false), and
// a reader must reject it as of no usable kind. A reader checks isOk and the
// kind before it makes an API value; a make operation on another kind is a
// fatal assertion.
//
// Traces (verbose log, topics "ZRDAP_OBJECT" and "DEB") give the lengths of
// strings and values, never their text: these values carry passwords.
//
// Plain values; copies copy the text, kind and flags (never the count).
// Single-threaded.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPOBJECT_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPOBJECT_H

#include <cstdint>

#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "api/cplusplus/public/zr_api_string.h"
#include "common/errorhandler/errorcollector.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class ZRDAPObject : public virtual RefCounted {
 public:
  // Empty, no kind, ok, not complete.
  ZRDAPObject();
  // Complete values of the given API value (see assign).
  explicit ZRDAPObject(const ZR_API_String& s);
  explicit ZRDAPObject(const ZR_API_StringArray& a);
  explicit ZRDAPObject(const ZR_API_Object& o);
  explicit ZRDAPObject(const ZR_API_Reason& r);
  explicit ZRDAPObject(int32_t n);
  ~ZRDAPObject() override;

  // Each sets the value text and kind of the API value; complete afterwards.
  virtual void assign(const ZR_API_String& s);
  virtual void assign(const ZR_API_StringArray& a);
  virtual void assign(const ZR_API_Object& o);
  virtual void assign(const ZR_API_Reason& r);
  virtual void assign(int32_t n);

  // REQUIRES: the kind of the operation (fatal assertion otherwise). An
  // incomplete value gives the empty value, make_zrdap_reason(9) or -1.
  virtual ZR_API_String makeString() const;
  // The API array sorts its strings and keeps each once.
  virtual ZR_API_StringArray makeStringArray() const;
  // Synthetic attributes kept.
  virtual ZR_API_Object makeObject() const;
  // Without a "ZR_Reason_type=" line: make_zrdap_reason(9).
  virtual Reason makeReason() const;
  virtual int32_t makeInteger() const;
  // The strings of a StringArray in the order received, duplicates kept:
  // the runs of bytes that are neither CR nor LF, each unescaped.
  // REQUIRES: a StringArray.
  RStringArray makeStringList() const;

  virtual RString type() const { return type_; }
  const RString& value() const { return value_; }
  bool isOk() const { return ok_; }
  bool isComplete() const { return complete_; }
  // Empties text and kind and makes the value incomplete; ok stays.
  void clear();

  virtual bool isString() const;
  virtual bool isStringArray() const;
  virtual bool isObject() const;
  virtual bool isReason() const;
  virtual bool isInteger() const;
  virtual void setTypeString();
  virtual void setTypeStringArray();
  virtual void setTypeObject();
  virtual void setTypeReason();
  virtual void setTypeInteger();
  virtual bool isObjectArray() const;
  virtual bool isError() const;
  virtual void setTypeObjectArray();
  virtual void setTypeError();

  // The number of the "Count=" line; -1 without one.
  virtual int32_t getCount() const;
  // Appends "Count=" n LF and answers true; false, nothing changed, when a
  // count line is there already or the last line has no LF.
  virtual bool setCount(int32_t n);

  // Feeds n received bytes; answers how many were consumed (0 once the value
  // is complete or not ok).
  int32_t add(const char* bytes, int32_t n);
  int32_t add(const RString& bytes) { return add(bytes.chars(), bytes.length()); }

  // The text of the value.
  RString serialize() const;
  // Appends the text of the value to out.
  void serializeTo(RString& out) const;
  // The length of the text of the value.
  int32_t serializedLength() const { return 12 + type_.length() + 1 + value_.length() + 1; }

  // Rewrite str in place; true when something changed.
  static bool escapeString(RString& str);
  static bool unescapeString(RString& str);

 private:
  friend class ZRDAPObjectField;
  // An Object of a record text.
  void assignRecord_(const RString& record);
  // Kind and trace once the closing empty line was read.
  void complete_value_();
  // Fatal assertion unless the kind is name; what names the reader.
  void require_(const char* name, const char* message) const;

  RString value_;
  RString type_;
  bool ok_;
  bool complete_;
  // A CR ended the last piece and was consumed but not yet stored.
  bool heldCR_;
};

typedef SmartPtr<ZRDAPObject> ZRDAPObjectPtr;

// An object array or an error as travelling values: header_ (kind
// "ObjectArray" or "Error", one "Count=" line with the number of elements)
// and the elements, one "Object" or "Reason" value each.
class ZRDAPObjectField : public RArray<ZRDAPObject> {
 public:
  ZRDAPObjectField() {}
  explicit ZRDAPObjectField(const ZR_API_ObjectArray& a);
  explicit ZRDAPObjectField(const ZR_API_Error& e);
  virtual ~ZRDAPObjectField() {}

  // Append one element per object (reason), then reset the header to the
  // kind and the count of all elements held.
  virtual void assign(const ZR_API_ObjectArray& a);
  virtual void assign(const ZR_API_Error& e);

  const ZRDAPObject& header() const { return header_; }
  // The header's text followed by every element's text.
  RString all() const;
  // Appends the same text to out.
  void allTo(RString& out) const;

 private:
  void resetHeader_(bool error);

  ZRDAPObject header_;
};

#endif
