// DBLink: a link object (record class "Link"), which joins a source anchor
// to a destination (any link destination) or, as an open link, to none yet:
// then its Hint names the destination it waits for. Every link has a row
// of the link table (link, source, destination) beside its record; the two
// are made and removed together, and an open link's id is in
// DBObject::openLinks. A link to a dummy object puts itself and its source
// into surfaceIds.
//
// Only "system" passes the access checks of a link (DBObject's own).
#ifndef ZR_SERVER_LUMASTORE_DBLINK_H
#define ZR_SERVER_LUMASTORE_DBLINK_H

#include <cstdint>

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/linkbase.h"

class DBLink : public DBObject {
 public:
  // A stored link (the record factory): active.
  explicit DBLink(Base* record) : DBObject(record) {}
  // The insert-link request: the text needs "Type=Link" (else 25).
  DBLink(const RString& text, ObjectID source, ObjectID destination);
  // DBObjectPtr::CreateNew: source "Src=", destination "Dest=" of the
  // parameter text; "anonymous" may not make links (1).
  DBLink(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBLink() override {}

  bool isLink() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  bool getHint(RString& out) const;
  // Writes the hint back (update); false makes the link inactive.
  bool setHint(const RString& hint);
  // The source of the link's row, 0 when there is none.
  ObjectID getSource() const;
  // Erase for a link whose source anchor is being removed: the row is not
  // read, destination is the entry's.
  bool eraseWithSource(ObjectID destination);

 private:
  LinkBase* linkRecord() const { return dynamic_cast<LinkBase*>(record()); }
  // Steps 2 to 7 of the insertion.
  void insert_(ObjectID source, ObjectID destination);
  // The destination's cached incoming links, or openLinks for 0.
  static void forgetAtDestination_(ObjectID link, ObjectID destination);
};

#endif
