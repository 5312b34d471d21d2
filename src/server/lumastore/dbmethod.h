// DBMethod: a method (record class "Method"), a document whose record
// carries a fixed method name (ZR_DC_MethodName). It is stored, served and
// checked like every document (DBDocument, whose insertion check already
// refuses a method record without a method name: 3); what it adds:
//   - ZR_DC_MethodName is never added or removed, not even by "system"
//     (20);
//   - isMethod is true (isDocument too), so DBMethodPtr keeps it;
//   - Erase traces "ERASE DBMethod".
// Three ways in, as for documents: the record factory (stored, active,
// price 0), DBObjectPtr::CreateNew and the insert-document request
// (DBDocumentPtr::Create with a method record). Trace lines only while
// verbose_flag is set.
#ifndef ZR_SERVER_LUMASTORE_DBMETHOD_H
#define ZR_SERVER_LUMASTORE_DBMETHOD_H

#include "server/lumastore/dbdocument.h"
#include "server/lumastore/methodbase.h"

class DBMethod : public DBDocument {
 public:
  // A stored method (the record factory): active.
  explicit DBMethod(Base* record) : DBDocument(record) {}
  // The insert-document request: the client text under the collection
  // parent, as for a document.
  DBMethod(const RString& text, ObjectID parent);
  // DBObjectPtr::CreateNew, as for a document.
  DBMethod(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBMethod() override {}

  bool isMethod() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  RString methodName() const;
};

#endif
