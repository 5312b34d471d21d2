// The anchors of an inserted HTML document: one anchor object per LinkItem
// the parser collected, its target told to the server by global id, by id,
// by path hint or as an outside URL.
#include <memory>

#include "common/kestova/objid.h"
#include "common/server/linkitems.h"
#include "common/server/newinshtml.h"
#include "common/server/newinshtmlrecords.h"
#include "common/utils/environ.h"

namespace {

// Servers up to this protocol know no global ids in anchor parameters.
const int32_t kNoGlobalIds = 713;

RString idText(uint32_t id) { return ObjectID(id).toString(); }

// The path as a hint: "/" when empty, else without one trailing "/".
RString hintOf(const URI& uri) {
  const RString& path = uri.path();
  if (path.length() == 0) return "/";
  if (path[path.length() - 1] == '/') return path.substr(0, path.length() - 2);
  return path;
}

}  // namespace

bool anchor_object_text(const RString& linkType, const RString& author, const RString& rights,
                        const RString& expire, const RString& open, const RString& created,
                        const RString& extra, uint32_t start, uint32_t end, RString& text) {
  text = "Type=Anchor\n";
  if (author.length() > 0) text += "Author=" + author + "\n";
  if (rights.length() > 0) text += "Rights=" + rights + "\n";
  if (expire.length() > 0) text += "TimeExpire=" + expire + "\n";
  if (open.length() > 0) text += "TimeOpen=" + open + "\n";
  RString when = created;
  if (when.length() == 0) Environ::timeString_now(when);
  text += "TimeCreated=" + when + "\n";
  if (end < start) return false;
  text += "Position=" + idText(start) + " " + idText(end) + "\n\n";
  if (linkType.length() > 0) text += "LinkType=" + linkType + "\n";
  text += extra;
  return true;
}

bool NewInsHTML::insertAnchors() {
  bool skipped = false;
  while (LinkItem* next = static_cast<LinkItem*>(links_.removeFirst())) {
    std::unique_ptr<LinkItem> item(next);
    if (progress_) advance_(progressStep_);
    if (!insertAnchor_(item.get(), skipped)) return false;
  }
  return !skipped;
}

// One item; false ends the creation, a skipped link sets skipped.
bool NewInsHTML::insertAnchor_(LinkItem* item, bool& skipped) {
  const uint32_t start = uint32_t(item->start);
  const uint32_t end = uint32_t(item->end);
  ObjectID id;
  if (!item->isSource) {
    if (!connection_.insertAnchorAtPosition(documentId_, "", "", "", "", "", "", item->name, start,
                                            end, id)) {
      insrecords::interfaceError(connection_);
      return insrecords::error(4, item->name);
    }
    insrecords::notice(5, id.toString());
    return true;
  }

  const URI& uri = item->uri;
  const RString address = uri.toString();
  const bool kestova = uri.isKestovaScheme();
  RString record;
  if (!uri.sameServer() && !kestova) {
    if (!anchor_object_text(item->linkType, "", "", "", "", "", item->attributes, start, end,
                            record))
      return insrecords::error(6, address);
    if (!connection_.insertAnchorWithHint(record, documentId_, id, "URL:" + address)) {
      insrecords::interfaceError(connection_);
      return insrecords::error(7, address);
    }
    insrecords::notice(5, id.toString());
    return true;
  }
  if (!kestova && !uri.isHttpScheme()) return insrecords::error(9, address);

  const bool globalIds = connection_.protocolVersion() > kNoGlobalIds;
  const uint32_t server = uint32_t(uri.serverId());
  const uint32_t object = uint32_t(uri.objectId());
  RString parameters = "Doc=" + documentId_.toString();
  ObjectID destination;
  bool skip = false;
  if (uri.localFragment()) {
    destination = documentId_;
  } else if (server != 0) {
    if (globalIds)
      parameters += "\nGDest=" + idText(server) + " " + idText(object);
    else if (connection_.distributed())
      parameters += "\nDest=" + connection_.mapId(server, object).toString();
    else
      skip = true;
  } else if (object != 0 && (!kestova || uri.opaque())) {
    if (globalIds)
      parameters += "\nGDest=0x00000000 " + idText(object);
    else
      skip = true;
  } else if (!kestova) {
    parameters += "\nHint=" + hintOf(uri);
  } else if (object == 0) {
    RString hint = hintOf(uri);
    if (uri.search().length() > 0) hint += " " + uri.search();
    if (uri.host().length() == 0)
      parameters += "\nHint=" + hint;
    else if (globalIds)
      parameters += "\nHost=" + uri.host() + "\nRHint=" + hint;
    else
      skip = true;
  } else if (globalIds) {
    parameters += "\nHost=" + uri.host() + "\nRDest=" + idText(object);
  } else {
    skip = true;
  }
  if (skip) {
    insrecords::warning(8, "URI: " + address);
    skipped = true;
    return true;
  }

  RString extra = item->attributes;
  if (!kestova && uri.search().length() > 0) extra += "Search=" + uri.search() + "\n";
  if (uri.fragment().length() > 0) extra += "Fragment=" + uri.fragment() + "\n";
  if (!anchor_object_text(item->linkType, "", "", "", "", "", extra, start, end, record))
    return insrecords::error(6, address);
  const bool ok = destination.value() != 0
                      ? connection_.insertAnchorWithDest(record, documentId_, id, destination)
                      : connection_.InsertObject(record, parameters, id);
  if (!ok) {
    insrecords::interfaceError(connection_);
    return insrecords::error(7, address);
  }
  insrecords::notice(5, id.toString());
  return true;
}
