// BaseObject: one object record in attribute-text form, and the record
// stream that carries records in text.
//
// Attribute text: one "name=value" line per attribute value, each ended by
// "\n"; the name is everything before the first "=", the value may hold
// "=". Lines are read with nextAttribute (recordtext.h): empty lines are
// skipped and the first non-empty line without "=" ends the text, so every
// operation below that rebuilds the text drops empty lines and everything
// from such a line on, silently. Kept lines are written anew as name, "=",
// value, "\n".
//
// Two forms of the same record:
//   client form  the kind told by "Type=", "DocumentType=" and
//                "CollectionType=" lines (what clients send and receive);
//   stored form  the layered text the object soup keeps, whose first line is
//                "TType=" and whose kind is told by the chain of type lines
//                TType, TLinkDest, TCollMember, TCollection / TContainer,
//                TDocument.
// transform() turns client form into stored form, reTransform() back. Each
// is idempotent in its direction: a stored text passes transform unchanged,
// a client text passes reTransform unchanged.
//
// Record stream (operator<< writes, operator>> reads):
//   "ObjectID=0x%08x\n"  ("DbjectID=" marks a deleted record when read)
//   "Size=0x%08x\n"      the text's length in bytes
//   the text, exactly that many bytes, then one more "\n".
// Readers take header lines and bodies of at most 4095 bytes; all their
// messages go to standard error. A Passwd value never reaches standard
// error: every line written there has it replaced by a fixed mark.
//
// A BaseObject is a value: copies share the text (copy-on-write).
#ifndef ZR_SERVER_LUMASTORE_STORAGE_BASEOBJECT_H
#define ZR_SERVER_LUMASTORE_STORAGE_BASEOBJECT_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class BaseObject {
 public:
  // Id 0, empty text, not deleted.
  BaseObject();
  // From any attribute text: the first ObjectID line sets the id (later ones
  // are dropped); Size lines and lines with an empty name or value are
  // dropped; the other lines are kept in order.
  explicit BaseObject(const RString& attributeText);
  // The three values as they are; a non-empty text gets a final "\n" when
  // it lacks one.
  BaseObject(ObjectID id, const RString& text, bool deleted);
  virtual ~BaseObject();

  // Client form to stored form, in place.
  virtual void transform();
  // Stored form to client form, in place.
  virtual void reTransform();

  ObjectID id() const { return id_; }
  const RString& rest() const { return text_; }
  uint32_t size() const { return static_cast<uint32_t>(text_.length()); }
  bool isDeleted() const { return deleted_; }

  // Passes the value of every ZR_VersionTime line through expandYear.
  void convertVersionTime();

  // Editing, on the record's own text.
  // Drops Name, Repl, TimeCreated, TimeModified, ZR_VersionOwner,
  // ZR_VersionTime, ZR_VersionComment, ZR_VersionLabel, ZR_VersionName,
  // ZR_BirthPlaceID, ZR_BirthPlaceHint and ZR_BirthTimeCreated lines ...
  void removeVersionAttributes();
  // ... and gives every Author line the value author (adds none).
  void removeVersionAttributes(const RString& author);
  // Every Path line gets value; "Path=value" is appended when there is none.
  void setPath(const RString& value);
  // Removes the first line "name=value" (exact value) with its newline.
  bool removeAttribute(const RString& name, const RString& value);
  // Removes every line of name whose whole value matches pattern (a compact
  // regular expression of the server's own; REQUIRES: a valid pattern).
  bool removeMatchingAttributes(const RString& name, const RString& pattern);
  // Appends "name=value\n".
  void addAttribute(const RString& name, const RString& value);
  // Keeps only the lines whose name is not in names and whose value is not
  // empty.
  void dropAttributes(const RStringSet& names);
  // The value of the first LinkType line; false when there is none.
  bool linkType(RString& value) const;

 private:
  ObjectID id_;
  RString text_;
  bool deleted_;

  friend std::istream& operator>>(std::istream& in, BaseObject& record);
};

// Reads the next record of a record stream into record. REQUIRES: a good
// stream (else "Fatal: ... stream not good" and the process ends). At the
// normal end of the stream it returns failed with record untouched.
std::istream& operator>>(std::istream& in, BaseObject& record);
// The same into a new record: the record held is deleted first, and record
// is set only when a whole record was read (null otherwise).
std::istream& operator>>(std::istream& in, BaseObject*& record);
// Writes the record in stream layout (always "ObjectID=").
std::ostream& operator<<(std::ostream& out, const BaseObject& record);
FILE* operator<<(FILE* out, const BaseObject& record);

// Two-digit years: a time text whose first two bytes are digits and which
// is exactly two bytes long or has "/" as its third byte gets "19" in front
// (first digit 7, 8 or 9, or "69") or "20" (00 to 68). Anything else, a
// four-digit year included, stays as it is.
void expandYear(RString& time);

// The text with the value of every Passwd line replaced by a fixed mark:
// what goes to standard error instead of a record text or line.
RString maskPasswords(const RString& text);

#endif
