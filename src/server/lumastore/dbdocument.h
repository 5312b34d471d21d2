// DBDocument: a document (record class "Document"; methods reuse it): a leaf
// of the collection graph that lives in one or more collections, may be the
// destination of links and carries anchors.
//
// Rules on top of the collection member:
//   - every Name passes DBCollection::synCheckName and is carried by no
//     other object of the soup, at insertion and at addField (17);
//   - Price, a list of entries "0x%08x[:clauses]" separated by ";" (a
//     clause "u name..." or "g group...", clauses separated by ","), charges
//     a reader of level 1 the smallest amount among the entries that name
//     it (or have no clauses), else the largest amount of all (priceFor);
//     a reader of level 2, or a check with the write-level flag, pays
//     nothing. The amount of the last read check is kept in the shared
//     object (price) and shown once by the next text as "Cost=0x%08x": a
//     text must follow the read check of the same request. Every check
//     clears it first, and so does an abort (resetLoadedState);
//   - with a version-table row, texts end with "ZR_Version=experimental"
//     or "ZR_Version=<major>.<minor>" (decimal), and checkWrite refuses (1)
//     every version but the experimental one; checkWriteUnversioned and
//     isWritable skip that rule (isWritable also the lock tests).
//
// Three ways in: the insert-document request (text under a collection: 25,
// 11, 8), DBObjectPtr::CreateNew (a parentless remote dummy, refused for
// "anonymous"; a parentless version document with "ZR_Version=", refused
// for "anonymous" too; or an ordinary document under "Parent=", which
// needs the parent's checkWrite), and the record factory. Unless the
// insert-request flag is set, an inserted document closes the open links
// that wait for its names.
//
// Erase erases the document's user lock first. duplicate copies the
// document through CreateNew and then each anchor with "Doc=<new id>"; it
// answers 0 when an anchor copy fails (the copies made stay).
//
// Failures set the request's database error code (dbrequeststate.h).
#ifndef ZR_SERVER_LUMASTORE_DBDOCUMENT_H
#define ZR_SERVER_LUMASTORE_DBDOCUMENT_H

#include <cstdint>

#include "server/lumastore/dbcollmember.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/documentbase.h"

class DBDocument : public DBCollMember {
 public:
  // A stored document (the record factory): active, price 0.
  explicit DBDocument(Base* record) : DBCollMember(record), price_(0) {}
  // The insert-document request: the client text under the collection
  // parent. The parent's write right is the request's to check.
  DBDocument(const RString& text, ObjectID parent);
  // DBObjectPtr::CreateNew: the parameter text's "Parent=", "RemoteID=" and
  // "ZR_Version=" lines choose the path (see above).
  DBDocument(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBDocument() override {}

  ObjectID duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                     const RString& user, const RStringSet& groupsA, const RStringSet& groupsB,
                     bool keepAuthor) override;
  RString getStoredText() const override;
  RString getClientText() const override;
  bool checkWriteUnversioned(DBAccessCache& cache, uint32_t readerId, const RString& user,
                             const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isDocument() const override { return true; }
  bool Erase() override;
  bool CheckAndInsert() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;
  bool getShortestName(RString& out) override;
  ObjectID getMemberId() override { return objectId(); }
  void resetLoadedState() override;

  // Write level without the lock, lock-holder and version rules (the
  // reader id is not used).
  bool isWritable(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB);
  // The cost the last read check charged, 0 when free.
  uint32_t price() const { return price_; }

  // The amount priceText charges user with groups (see above); true when
  // it is not 0.
  static bool priceFor(const RString& priceText, const RString& user, const RStringSet& groups,
                       uint32_t& amount);

 private:
  DocumentBase* documentRecord() const { return dynamic_cast<DocumentBase*>(record()); }
  // The three lock and stop tests and the level; version rule when asked.
  bool writeCheck_(DBAccessCache& cache, uint32_t readerId, const RString& user,
                   const RStringSet& groupsA, const RStringSet& groupsB, bool versioned);
  // After the insertion under parent: the parent's children and the
  // document-table row.
  void registerUnder_(ObjectID parent);
  // A dummy's related objects join surfaceIds.
  void registerSurface_();
  RString withComputedLines_(RString text) const;

  uint32_t price_;
};

#endif
