// change_object: the one place where a wanted attribute list of an object
// becomes a change request to the session server.
//
// Strict mode: the wanted list is the object's whole new attribute set;
// both lists lose what a change never carries
// (AttributeList::removeUnchangeable), then the additions are
// AttributeList::difference(current, wanted) and the removals
// difference(wanted, current), sent by ChangeAttr::changeAttributes
// ("TimeModified" only with keepTimeModified, "Path" only with keepPath).
// Non-strict mode: only the named attributes change, merged by
// Attributes::updateAttributes ("TimeModified" never sent).
//
// "Author": a session user that is not a system user (UserIdentity of the
// stub's identity) never sends "Author" or "Account". A system user's
// "Author" is exchanged (one removal, one addition) when the wanted list
// has one that differs from the current one or the object has none; a
// wanted list without "Author" keeps the object's.
//
// Nothing is sent for an equal list (success). The request is 27 below
// protocol 721, else 74 with changeVersion (refused by the stub at 727 and
// below, error 37) or 59. A command whose value holds a backslash (27, 74),
// a carriage return or a line feed is refused by ChangeAttr with error 38.
// A failure is one interface error of the stub's code; never warnings.
//
// Traces: "change_object(): orig\n", the current list, "\nnew:\n", the
// wanted list (standard error with the verbose flag, and the "DEB_API"
// topic); "change_object(): exchanging Author=" old " with Author=" new
// (standard error); in strict mode "change_object(): strict_replace==true"
// and the "change_object(): add: " and "rem: " lists ("DEB_API").
#ifndef ZR_API_CPLUSPLUS_PRIVATE_CHANGEOBJECT_H
#define ZR_API_CPLUSPLUS_PRIVATE_CHANGEOBJECT_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// record: the object's current record text (its "ObjectID" names the
// object); current and wanted are read only.
ErrorPrivate change_object(KvStub& stub, const RString& record, const AttributeList& current,
                           const AttributeList& wanted, bool strict, bool keepPath,
                           bool keepTimeModified, bool changeVersion);

// The names of a document under version control are its committed
// version's (they move to each newly committed version), and the database
// gives no other object a name that one already holds (error 17). So a
// wanted list for another version of the document (the working version of
// a replace, a new version) must not repeat them: this removes from wanted
// the "Name" values that the committed version of version's document
// holds. A document not under version control, or a failed lookup, leaves
// wanted as it is. Sends request 54 and reads the committed version's
// record, only when wanted has a "Name".
void drop_document_names(KvStub& stub, ObjectID version, AttributeList& wanted);

#endif
