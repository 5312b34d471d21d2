// NewInsHTML: the HTML inserter. A NewHTMLParser whose finish hook stores
// the parsed document through a KvStub connection: a new document in a
// collection (request 14), or the text and attributes of an existing HTML
// document under version control (replace id set). Then every link and
// named destination the parser collected becomes an anchor object of the
// document whose "Position=" gives its offsets in the stored text.
//
// Use: construct on the connection, set the options, setBaseURL, parse the
// HTML text, read documentId(). parse() answers true when the document and
// every anchor were stored; otherwise the records in the process-wide
// ErrorCollector tell why (source 30001 "NewInsHTML"; a failed request is
// preceded by an interface record, source 1, with the connection's error).
//
// Records of the inserter (errors unless marked):
//   1 notice  record only: the assembled document record (detail)
//   4         a named destination could not be inserted (its name)
//   5 notice  an anchor was inserted (its id)
//   6         a link's end lies below its start (the address)
//   7         the server refused an anchor (the address)
//   8 warning a link needs a server above protocol 713 or a distributed
//             connection and is skipped ("URI: " and the address)
//   9         an inside link of another scheme than http(s)/kestova
//  16         the assembled attributes hold no "Title"
//  17         the document to replace cannot be locked (its id)
//  18         it is not "text" and "text/html" ("'" value "'")
//  20         changing its attributes failed (its id)
//  21         replacing its text failed (its id)
//  22         reading its anchors failed
//  23 notice  an existing anchor is kept (its id)
//  24         moving a kept anchor failed (its id)
//  25 notice  an existing anchor is deleted (its id)
//  26         deleting it failed (its id)
//  27         no parent collection
//  28         storing the new document failed (its record)
//  29 notice  the new document was stored (its id)
//  30         the parser saw no body; nothing is stored
//  31 warning a replacement failed after anchors gone from the text were
//             deleted: their ids, blank-separated
// A skipped link (warning 8) lets the other anchors be made, but the
// answer is false. Nothing is undone after a failure; a replacement
// refuses links that could never become anchors (6, 9) before it changes
// anything.
//
// Attributes of a stored document: the caller's list, the META lines, the
// forced list (its "Title" replaces every other title), then what the
// inserter computes itself: "BodyOffset" (an id text), "BodyType",
// "FrameTarget", "Vhtml", "Body" lines and the HTML title with its language
// prefix. The 25 names of systemNames() are never taken from the caller.
//
// One-shot inputs (title text, names, keywords, document attributes, META)
// are consumed by each insertion; options, forced attributes and the parent
// stay. Ownership: the connection is the caller's and must outlive the
// inserter; the progress reporter is never owned. One thread.
#ifndef ZR_COMMON_SERVER_NEWINSHTML_H
#define ZR_COMMON_SERVER_NEWINSHTML_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/server/newhtmlparser.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class LinkItem;

class NewInsHTML : public NewHTMLParser {
 public:
  static const int32_t kSource = 30001;
  static const char* sourceName() { return "NewInsHTML"; }

  // Told how far the insertion is, as a fraction from 0.0 to 1.0.
  class Progress {
   public:
    virtual ~Progress() {}
    virtual void setValue(float fraction, bool update) = 0;
    virtual float value() const = 0;
  };

  explicit NewInsHTML(KvStub& connection);
  ~NewInsHTML() override;

  // Options; each only stores its argument unless said otherwise.
  void setParent(ObjectID parent) { parent_ = parent; }
  // Every blank becomes "%20".
  void setParentName(const RString& name);
  // The document whose text and anchors the next parse replaces; 0: insert.
  void setReplaceId(ObjectID id) { replaceId_ = id; }
  void setLanguage(const RString& language) { language_ = language; }
  // First line the title, further lines attribute lines ("Name=value").
  void setTitleText(const RString& text) { titleText_ = text; }
  void setDefaultTitle(const RString& title) { defaultTitle_ = title; }
  void setNames(const RStringSet& names) { names_ = names; }
  void setKeywords(const RStringSet& keywords) { keywords_ = keywords; }
  void setRights(const RString& rights) { rights_ = rights; }
  void setTimeCreated(const RString& time) { timeCreated_ = time; }
  void setTimeExpire(const RString& time) { expireTime_ = time; }
  void setTimeOpen(const RString& time) { openTime_ = time; }
  void setAttributes(const AttributeList& list) { attributes_ = list; }
  void setAttributesText(const RString& record) { attributes_ = AttributeList(record); }
  void addAttribute(const AttributeEntry& entry) { attributes_.addEntry(entry); }
  void addForcedAttributes(const AttributeList& list);
  // Lines read up to the first one without "=".
  void addForcedAttributesText(const RString& record);
  void addForcedAttribute(const AttributeEntry& entry) { forced_.addEntry(entry); }
  void addForcedValue(const RString& name, const RString& value) { forced_.addValue(name, value); }
  // Build the record and report it (notice 1) instead of storing anything.
  void setRecordOnly(bool on) { recordOnly_ = on; }
  bool getRecordOnly() const { return recordOnly_; }
  // Kept and answered; the insertion does not consult it.
  void setFlag(bool on) { flag_ = on; }
  bool getFlag() const { return flag_; }
  void setAutomaticCheckout(bool on) { automaticCheckout_ = on; }
  void setCommitVersion(bool on) { commitVersion_ = on; }
  void setForcedControl(bool on) { forcedControl_ = on; }
  // On replacement a multi-valued attribute keeps only the new values.
  void setStrictReplace(bool on) { strictReplace_ = on; }
  // Null leaves the current reporter.
  void setProgress(Progress* progress) {
    if (progress) progress_ = progress;
  }

  // The inserted or replaced document; 0 before (and after a failure
  // before it was stored).
  ObjectID documentId() const { return documentId_; }

  // Creates an anchor for every item left in links(); consumes them. True
  // when every item became an anchor and none was skipped.
  bool insertAnchors();

  // The 25 attribute names the inserter computes itself or leaves to the
  // server; built on first use.
  static const RStringSet& systemNames();

 protected:
  bool insert() override;

 private:
  AttributeList headAttributes_();
  void addBodyAttributes_(AttributeList& list);
  bool assemble_(AttributeList& list);
  bool insertNew_(AttributeList& list, const RString& user, const RString& text);
  bool replace_(AttributeList& list, const RString& user, const RString& text);
  // The kept anchors moved, the others deleted; deleted gets the ids of
  // those deleted, blank-separated.
  bool reconcileAnchors_(RString& deleted);
  // Records error 9 or 6 for the first link that could never become an
  // anchor (answering false), before a replacement changes anything.
  bool checkLinks_();
  bool insertAnchor_(LinkItem* item, bool& skipped);
  void advance_(float amount);

  KvStub& connection_;
  ObjectID parent_;
  RString parentName_;
  RString rights_;
  RString timeCreated_;
  RString language_;
  RString titleText_;
  RString defaultTitle_;
  RStringSet names_;
  ObjectID replaceId_;
  ObjectID documentId_;
  bool flag_;
  bool recordOnly_;
  AttributeList attributes_;
  AttributeList forced_;
  bool automaticCheckout_;
  bool commitVersion_;
  bool forcedControl_;
  bool strictReplace_;
  Progress* progress_;
  float progressStep_;
  float weight_;
};

// The record text of an anchor: "Type=Anchor", then "Author=", "Rights=",
// "TimeExpire=", "TimeOpen=" when given, "TimeCreated=" (now, GMT, when
// created is empty), "Position=" start and end as id texts followed by an
// empty line, "LinkType=" when given and the extra lines. False, the text
// ending after the creation time, when end lies below start (unsigned).
bool anchor_object_text(const RString& linkType, const RString& author, const RString& rights,
                        const RString& expire, const RString& open, const RString& created,
                        const RString& extra, uint32_t start, uint32_t end, RString& text);

// How the anchor of one link names its target to a server of protocol
// version, on a connection distributed or not (a named destination is not
// a link and has none):
//   kOutside     an outside URL: insertAnchorWithHint with hint ("URL:" and
//                the address)
//   kDestination this document (a local fragment): insertAnchorWithDest
//   kParameters  InsertObject with parameters ("Doc=" and the document,
//                then "GDest=", "Hint=", "Host=" with "RHint=" or "RDest=")
//   kMapped      as kParameters after "\nDest=" and the local id that the
//                server maps server:object to (protocol 713 and below)
//   kSkipped     the server cannot take it (warning 8)
//   kBadScheme   an inside link of another scheme (error 9)
// extra: the lines after the record's position: the link's attributes and,
// for inside links, "Search=" (not for kestova) and "Fragment=".
struct AnchorTarget {
  enum Kind { kOutside, kDestination, kParameters, kMapped, kSkipped, kBadScheme };
  Kind kind = kSkipped;
  RString hint;
  RString parameters;
  uint32_t server = 0;
  uint32_t object = 0;
  RString extra;
};
AnchorTarget anchor_target(const LinkItem& link, ObjectID document, int32_t version,
                           bool distributed);

// A kept anchor's "Position=" brought to the item's offsets: one GetObject,
// and a change only when the position moved. False when a request failed.
bool update_anchor_position(KvStub& connection, ObjectID anchor, const LinkItem& item);

#endif
