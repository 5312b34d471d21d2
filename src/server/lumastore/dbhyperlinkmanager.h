// DBHyperlinkManager: anchors of documents ("ZRAnchorTable") and links
// ("ZRLinkTable").
//
// Anchor table: ZR_ANCHOR, ZR_DOCUMENT (64-bit ids), ZR_TYPE, ZR_FLAGS
// (32-bit), indexed by anchor and by document. Link table: ZR_LINK,
// ZR_SOURCE (the source anchor), ZR_DESTINATION (64-bit ids; 0 for an open
// link), indexed by all three. Changes are pending until the database
// manager commits or aborts. The manager keeps its own references.
#ifndef ZR_SERVER_LUMASTORE_DBHYPERLINKMANAGER_H
#define ZR_SERVER_LUMASTORE_DBHYPERLINKMANAGER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "server/lumastore/storage/zrnativetable.h"

// One link-table row as the manager hands it out; the last word is always 0.
struct LinkEntry {
  ObjectID link;
  ObjectID source;
  ObjectID destination;
  uint32_t reserved = 0;
};

class DBHyperlinkManager {
 public:
  enum AnchorColumn : int32_t {
    kAnchorId = 0,
    kAnchorDocument = 1,
    kAnchorType = 2,
    kAnchorFlags = 3
  };
  enum LinkColumn : int32_t { kLinkId = 0, kLinkSource = 1, kLinkDestination = 2 };

  DBHyperlinkManager(const ZRTableInterfacePtr& anchorTable, const ZRTableInterfacePtr& linkTable);
  ~DBHyperlinkManager();
  DBHyperlinkManager(const DBHyperlinkManager&) = delete;
  DBHyperlinkManager& operator=(const DBHyperlinkManager&) = delete;

  static ZRTableDefinitionPtr anchorTableDefinition();
  static ZRTableDefinitionPtr linkTableDefinition();
  // "" 0, "intag" 1, "htmllink" 2, "background" 3, "annotation" 4,
  // "inline" 5, "applet" 6, any other text 0.
  static int32_t linkTypeCode(const RString& text);

  // The document column of the anchor's row; false, document unchanged,
  // when there is none.
  bool getDocumentOfAnchor(ObjectID anchor, ObjectID& document);
  // Inserts the anchor of every row of the document into out; the number
  // of rows.
  int32_t getAnchorsOfDocument(ObjectID document, ObjIdArray& out);
  bool insertAnchor(ObjectID anchor, ObjectID document);
  bool insertAnchor_type(ObjectID anchor, ObjectID document, int32_t code);
  // Sets the type of the anchor's row; false when there is none.
  bool setAnchorType(ObjectID anchor, int32_t code);
  bool removeAnchor(ObjectID anchor);

  // The link's row; false, entry unchanged, when there is none.
  bool getLink(ObjectID link, LinkEntry& entry);
  // The rows whose source (destination) is the id, as a new array that the
  // caller deletes with delete[]; null for a count of 0.
  int32_t getLinksBySource(ObjectID anchor, LinkEntry*& entries);
  int32_t getLinksByDestination(ObjectID destination, LinkEntry*& entries);
  // Inserts the link of every row whose destination is value (0: the open
  // links); the number of rows.
  int32_t getLinkIdsByDestination(ObjectID value, ObjIdArray& out);
  bool insertLink(ObjectID link, ObjectID source, ObjectID destination);
  bool removeLink(ObjectID link);

 private:
  int32_t linksBy_(int32_t column, ObjectID id, LinkEntry*& entries);

  ZRTableInterfacePtr anchors_;
  ZRTableInterfacePtr links_;
};

#endif
