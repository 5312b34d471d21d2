/*
 * Fetches object records over a KvStub and adds selected attributes the server does not compute by
 * itself. get_object resolves an identifier to an id and passes on to get_object_by_id. Both that
 * function and get_objects pick the request by the stub's protocol version, add access and lock
 * statistics per object on older protocols, and then add parent and child counts through
 * addCounts. Each request's outcome is read from stub.error(), and the first failure ends the
 * call.
 */
#include "api/cplusplus/private/getobject.h"

#include <cstdio>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectid.h"
#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"

namespace {

struct Names {
  RString parentCount = "ZR_RealParentCount", childrenCount = "ZR_RealChildrenCount";
};
const Names& names() {
  // Built once on first use and never destroyed, so the names stay valid for every later call.
  static const Names* n = new Names;
  return *n;
}

RString countText(int32_t n) {
  // Sixteen bytes hold any int32_t in decimal: the longest value, -2147483648, is eleven
  // characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%ld", long(n));
  return RString(text);
}

void setCount(ZR_Private_Object& object, const RString& name, int32_t n) {
  // Any entry of that name is dropped first, so the computed count takes its place.
  object.remove(name);
  object.insert(AttributeEntry(name, countText(n)));
}

// The entries of the first statistics record that the selector names.
void addSelectedStats(ZR_Private_Object& object, const RStringArray& stats,
                      const RStringSet& selector) {
  // Only the first statistics record is read, and an empty answer adds nothing.
  if (stats.count() == 0) return;
  const AttributeList list(stats[0]);
  for (int32_t i = 0; i < list.count(); ++i)
    if (selector.contains(list[i].key())) object.insert(list[i]);
}

// The count attributes the selector names, for the object of id whose
// record the server sent.
ErrorPrivate addCounts(KvStub& stub, ObjectID id, const RString& record, const RStringSet& selector,
                       ZR_Private_Object& object) {
  const Names& n = names();
  if (selector.contains(n.parentCount)) {
    ObjIdArray parents;
    if (!stub.parents(id, parents)) return make_interface_error(stub.error());
    // For example, parents {0, 12, 40} give ZR_RealParentCount=2.
    parents.remove(ObjectID(0u));
    setCount(object, n.parentCount, parents.count());
  }
  // A record whose DocumentType is not collection gets no children count, even when the selector
  // names it.
  if (selector.contains(n.childrenCount) && valueOf(record, "DocumentType=") == "collection") {
    ObjIdArray children;
    if (!stub.children(id, children)) return make_interface_error(stub.error());
    setCount(object, n.childrenCount, children.count());
  }
  return ErrorPrivate();
}

}  // namespace

ErrorPrivate get_object(KvStub& stub, const RString& name, const RStringSet& selector,
                        RString& record, const RString& version) {
  zr_trace("get_object() (by name or id)");
  ObjectID id;
  const ErrorPrivate e = get_objectid(stub, name, id, version);
  if (e.error()) return e;
  return get_object_by_id(stub, id, selector, record);
}

ErrorPrivate get_object_by_id(KvStub& stub, ObjectID id, const RStringSet& selector,
                              RString& record) {
  const bool stats = selects_access_lock_attributes(selector);
  ZR_Private_Object object;
  if (stub.protocolVersion() < 736) {
    zr_trace("get_object() (by id)");
    // GetObject's outcome is taken from stub.error(), not from a return value.
    stub.GetObject(id, record);
    if (stub.error() != 0) {
      zr_tracef("get_object(): KvStub::GetObject() failed: %d", int(stub.error()));
      return make_interface_error(stub.error());
    }
    object = ZR_Private_Object(record, 1);
    if (stats) {
      ObjIdArray one;
      one.insert(id);
      RStringArray records;
      stub.getObjectStats(one, records);
      if (stub.error() != 0) {
        if (verbose_flag)
          zr_tracef("get_object(): failed getting stats for ID %s", id.toString().chars());
        return make_interface_error(stub.error());
      }
      addSelectedStats(object, records, selector);
    }
  } else {
    zr_trace("get_object() (by id, RETRIEVE METHOD R5)");
    // Flag 2 is set only when the selector names an access or lock attribute, so a single request
    // then carries those attributes.
    stub.retrieveObject(id, record, stats ? 2u : 0u);
    if (stub.error() != 0) {
      zr_tracef("get_object(): KvStub::retrieveObject() failed: %d", int(stub.error()));
      return make_interface_error(stub.error());
    }
    object = ZR_Private_Object(record, 1);
  }
  // The counts read DocumentType from the record as the server sent it.
  const ErrorPrivate e = addCounts(stub, id, record, selector, object);
  if (e.error()) return e;
  // record is rewritten only here, so a failed count request leaves the server's text in it.
  record = object.attributes().toRecord();
  return ErrorPrivate();
}

ErrorPrivate get_objects(KvStub& stub, ObjIdArray& ids, const RString& query,
                         const RStringSet& selector, RArray<SortedObject>& objects,
                         uint32_t flags) {
  // Cleared before anything else, so entries from an earlier call never survive this one.
  objects.clear();
  // Nothing to ask for: the requests would not be sent, and the stub's
  // error would still be that of an earlier request.
  if (ids.count() == 0) return ErrorPrivate();
  const bool stats = selects_access_lock_attributes(selector);
  const bool r5 = stub.protocolVersion() >= 736;
  RStringArray records;
  if (!r5) {
    zr_trace("get_objects()");
    if (stub.protocolVersion() < 730) {
      stub.ObjectByIdQuery(ids, query, records, 0);
    } else {
      stub.retrieveObjectsByQuery(ids, query, records, flags);
    }
  } else {
    zr_trace("get_objects(): RETRIEVE METHOD R5");
    // For example, caller flags 1 with a selected lock attribute are sent as 3.
    stub.retrieveObjectsByQuery(ids, query, records, stats ? flags | 2u : flags);
  }
  if (stub.error() != 0) return make_interface_error(stub.error());
  if (records.count() == 0) {
    zr_trace("get_objects(): no objects found");
    return ErrorPrivate();
  }
  const Names& n = names();
  // Checked once, so the count requests are skipped for every object when neither count is
  // selected.
  const bool counts = selector.contains(n.parentCount) || selector.contains(n.childrenCount);
  // One allocation for the whole list.
  objects.adopt(0, new SortedObject[records.count()](), records.count());
  for (int32_t i = 0; i < records.count(); ++i) {
    ZR_Private_Object object(records[i], &selector);
    if (!r5 && stats) {
      ObjIdArray one;
      // ids[i] is taken as the id of records[i], because the stub cut ids down to the returned
      // records.
      one.insert(ids[i]);
      RStringArray statsRecords;
      stub.getObjectStats(one, statsRecords);
      if (stub.error() != 0) {
        if (verbose_flag)
          zr_tracef("get_objects(): failed getting stats for object :\n%s\n", records[i].chars());
        return make_interface_error(stub.error());
      }
      addSelectedStats(object, statsRecords, selector);
    }
    if (counts) {
      const ErrorPrivate e = addCounts(stub, ids[i], records[i], selector, object);
      if (e.error()) return e;
    }
    objects.append(object);
  }
  return ErrorPrivate();
}
