/*
 * Turns a wanted attribute list into one change request. change_object first settles "Author" from
 * the session identity. It then either diffs the two lists (strict) or hands the wanted list to
 * the merging update, and turns a refused send into the stub's error. drop_document_names is a
 * separate helper: it finds the committed version of a document and strips that version's "Name"
 * values from a wanted list before such a change.
 */
#include "api/cplusplus/private/changeobject.h"

#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/objectid.h"
#include "common/server/attributecommands.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// Built on first use and never freed, so the returned reference stays valid for the whole life of
// the process, even while other statics are destroyed.
const RString& author() {
  static const RString* name = new RString("Author");
  return *name;
}

}  // namespace

ErrorPrivate change_object(KvStub& stub, const RString& record, const AttributeList& current,
                           const AttributeList& wanted, bool strict, bool keepPath,
                           bool keepTimeModified, bool changeVersion) {
  if (verbose_flag)
    zr_tracef("change_object(): orig\n%s\nnew:\n%s", current.toRecord().chars(),
              wanted.toRecord().chars());
  ZR_VERBOSE("DEB_API", "change_object(): orig\n"
                            << current.toRecord() << "\nnew:\n"
                            << wanted.toRecord());
  // Both lists are copied because the Author handling and removeUnchangeable alter them, while the
  // caller's lists are const.
  AttributeList fresh(wanted);
  AttributeList old(current);
  const bool system = UserIdentity(stub.identity()).isSystem;

  bool exchangeAuthor = false;
  RString wantedAuthor, currentAuthor;
  // Only a system user may touch Author; for anyone else it is simply dropped from the copy.
  // Example: a system user with wanted Author=b and current Author=a gets exchangeAuthor true,
  // which both send paths below receive.
  if (!system) {
    fresh.remove(author());
  } else if (fresh.firstValue(author(), wantedAuthor)) {
    if (!old.firstValue(author(), currentAuthor)) {
      exchangeAuthor = true;
    } else if (currentAuthor == wantedAuthor) {
      fresh.remove(author());
    } else {
      exchangeAuthor = true;
      zr_tracef("change_object(): exchanging Author=%s with Author=%s", currentAuthor.chars(),
                wantedAuthor.chars());
    }
  }

  const RStringSet none;
  bool sent = false;
  if (strict) {
    ZR_VERBOSE("DEB_API", "change_object(): strict_replace==true");
    fresh.removeUnchangeable(none, keepPath, exchangeAuthor, system, keepTimeModified);
    old.removeUnchangeable(none, keepPath, exchangeAuthor, system, keepTimeModified);
    const AttributeList additions = AttributeList::difference(old, fresh);
    const AttributeList removals = AttributeList::difference(fresh, old);
    ZR_VERBOSE("DEB_API", "change_object(): add: " << additions.toRecord());
    ZR_VERBOSE("DEB_API", "change_object(): rem: " << removals.toRecord());
    sent = ChangeAttr::changeAttributes(stub, additions, removals, record, changeVersion);
  } else {
    sent = Attributes::updateAttributes(stub, record, fresh, none, keepPath, false, exchangeAuthor,
                                        system, changeVersion);
  }
  // A false return from either send path leaves its cause in the stub, which becomes the single
  // interface error.
  if (!sent) return make_interface_error(stub.error());
  return ErrorPrivate();
}

// Each lookup step that fails returns early and leaves wanted untouched. Only the committed
// record's one "Name" entry is subtracted, so every other wanted attribute stays.
void drop_document_names(KvStub& stub, ObjectID version, AttributeList& wanted) {
  if (!wanted.has("Name")) return;
  ObjectID committed;
  if (!stub.getCommittedVersion(version, committed)) return;
  RString record;
  if (get_object_by_id(stub, committed, RStringSet(), record).error()) return;
  AttributeEntry held;
  if (!AttributeList(record).lookup("Name", held)) return;
  AttributeList names;
  names.addEntry(held);
  wanted.subtractValues(names);
}
