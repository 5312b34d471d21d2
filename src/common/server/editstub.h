// EditStub: the client connection that the API and the HTML document
// operations use, a KvStub that always asks for protocol version 740.
//
// The three constructors are KvStub's forms with version 740: host and port
// with the three flags (binary encoding, the distributed and compression
// defaults); the same with a client information text; and a user name and
// password with which it identifies after connecting. All of it runs inside
// the constructor; afterwards error() is 0 when that worked and the
// failure's code otherwise (7 no connection, 40 reorganising, ...).
//
// Values shared by every EditStub of the process (author, rights, times,
// the new-document record, names, the document to replace, the reporter and
// its default receiver) are made on first use and live to process exit.
// Operations given no MessageReporter use the shared one, its three handlers
// set first: to the default receiver (which drops every text and answers
// false, so nothing stops) unless echoMessages is on, then to none (texts go
// to standard error).
//
// HTML rendering: getHTMLText builds the page of a stored HTML document from
// its object record (head attributes), its stored text and its anchors, each
// anchor put back as a tag at its offset; images with regions get a
// client-side image map, for which the image's pixel size is read through
// the document cache server. Every value taken from a record is written so
// that it cannot change the markup around it (see taginsertion.h). Answers
// false only for a record whose "MimeType=" is not exactly "text/html" and
// for a failed text fetch (out untouched); failures to fetch the record or
// the anchors go to the reporter and the page is rendered with the anchors
// that could be read.
//
// Editable text (editstubedit.cpp, editstubstore.cpp): a document's text
// with its anchors as tags (anchortextparser.h describes the format), its
// check-out under a lock, and the storing of edited text: a replacement
// keeps, moves, deletes and inserts anchors; a new document gets all of
// them. Failures go to the reporter and are answered false.
//
// Counted (RefCounted through KvStub): hold it by EditStubPtr. No threads.
#ifndef ZR_COMMON_SERVER_EDITSTUB_H
#define ZR_COMMON_SERVER_EDITSTUB_H

#include <cstdint>
#include <istream>

#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/anchortextparser.h"
#include "common/server/kvstub.h"
#include "common/server/messagereporter.h"
#include "common/server/taginsertion.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The argument of EditStub::getHTMLText: the document's object record text,
// withHead (true: the whole page with its head; false: the stored text as
// it is) and forBrowser (links in the form for ordinary web browsers rather
// than for the system's own clients). Built with withHead true and
// forBrowser false.
class HTMLTextRequest {
 public:
  explicit HTMLTextRequest(const RString& record) : record_(record) {}

  const RString& record() const { return record_; }
  bool withHead() const { return withHead_; }
  void setWithHead(bool on) { withHead_ = on; }
  bool forBrowser() const { return forBrowser_; }
  void setForBrowser(bool on) { forBrowser_ = on; }

 private:
  RString record_;
  bool withHead_ = true;
  bool forBrowser_ = false;
};

// Decides whether an anchor yields anything when a document is rendered.
class AnchorFilter {
 public:
  virtual ~AnchorFilter() {}
  virtual bool accept(const RString& anchorRecord, const RString& destinationRecord,
                      const RString& href, const RString& search, const RString& fragment) = 0;
};

// The first text of the smallest length; false, out unchanged, when texts
// is empty.
bool shortestText(const RStringArray& texts, RString& out);

class EditStub : public KvStub {
 public:
  static const int32_t kProtocolVersion = 740;
  // The error source of the records this class puts into the collector.
  static const int32_t kErrorSource = 30005;
  static const char kErrorSourceName[];

  EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress);
  EditStub(const RString& host, int32_t port, const RString& clientInfo, bool binary,
           bool distributed, bool compress);
  EditStub(const RString& user, const RString& password, const RString& host, int32_t port,
           bool binary, bool distributed, bool compress);
  ~EditStub() override;

  // Per object.
  ObjectID targetCollection() const { return targetCollection_; }
  const RString& collectionName() const { return collectionName_; }
  const RString& language() const { return language_; }
  ObjectID collectionId() const { return collectionId_; }
  ObjectID lastDocument() const { return lastDocument_; }
  bool echoMessages() const { return echoMessages_; }

  // The name and the id KvStub::collectionByName gives for it (0: none).
  void setCollection(const RString& name);
  // True when code is an accepted language code; otherwise "en", false.
  bool setLanguage(const RString& code);
  void resetParent() { targetCollection_ = collectionId_; }
  // The union of the parents of ids into out when it is not empty (true);
  // out untouched and false otherwise.
  bool parentsOf(const ObjIdArray& ids, ObjIdArray& out);

  // Process-wide values.
  static const RString& author();
  static const RString& rights();
  static const RString& timeCreated();
  static const RString& timeOpen();
  static const RString& timeExpire();
  static const RString& newDocumentRecord();
  static const RStringSet& names();
  static ObjectID documentToReplace();
  static void setRights(const RString& v);
  static void setTimeOpen(const RString& v);
  static void setTimeCreated(const RString& v);
  static void setTimeExpire(const RString& v);
  static void setNames(const RStringSet& v);
  static void setDocument(ObjectID id);
  // Empties the values, then buildNewDocumentRecord and resetParent.
  void resetAttributes();
  // author from identity() (the name before "(system)" for a system user),
  // then newDocumentRecord: "Type=Document\nDocumentType=text\nAuthor=..."
  // and the rights and time lines that are not empty.
  void buildNewDocumentRecord();

  // given when not null; else the shared reporter with its handlers set as
  // echo says (see the header comment).
  static MessageReporter& chooseReporter(MessageReporter* given, bool echo);

  // The page for request in out; false when it cannot be built.
  bool getHTMLText(const HTMLTextRequest& request, RString& out);
  // The same for a request over record with withHead as given and
  // forBrowser false.
  bool getHTMLText(const RString& record, RString& out, bool withHead);
  // The rendering split at the body offset: head (before it) and body (from
  // it). Head links are appended to; background is set only by a link of
  // type "background".
  bool getHTMLParts(const RString& record, const RString& suffix, const RString& urlPrefix,
                    RString& body, RString& background, RString& headLinks, RString& head,
                    bool forBrowser, AnchorTagDecorator* decorator);

  // The stored text with the anchors merged as tags; false (text empty)
  // when the text cannot be fetched. bodyOffset is advanced by the tags
  // placed before it.
  bool mergeAnchorTags(const RString& path, ObjectID document, const RString& suffix,
                       const RString& urlPrefix, RString& text, RString& background,
                       RString& headLinks, uint32_t& bodyOffset, bool forBrowser,
                       AnchorFilter* filter, AnchorTagDecorator* decorator);
  // The insertions of the document's anchors: starts prepended, ends
  // appended; LINK lines appended to headLinks, image maps to mapText.
  void collectTagInsertions(ObjectID document, IntrusiveList& insertions, RString& background,
                            RString& headLinks, RString& mapText, const RString& suffix,
                            const RString& urlPrefix, bool forBrowser, MessageReporter* reporter,
                            AnchorFilter* filter, AnchorTagDecorator* decorator);
  // The MAP element of an image document's source anchors; false: no map.
  bool imageMap(const RString& imageRecord, RString& mapText, const RString& suffix);
  // The pixel size of a GIF or JPEG image document, read through the
  // document cache server's passive port; width and height written only on
  // success.
  bool imageSize(const RString& imageRecord, int& width, int& height);

  // Links from selections (editstublinks.cpp). Failures are records in the
  // process-wide ErrorCollector under kErrorSource, a failed request
  // followed by the interface record of the connection's error.
  //
  // A plain-text document for a browser: its stored text escaped with
  // html_escape, the HTML insertions of its anchors (collectTagInsertions,
  // forBrowser) put in unchanged in their sorted order, a line feed added to
  // a text that lacks one at its end. False (error 8) when the text cannot
  // be fetched.
  bool getPlainText(const RString& record, RString& text, AnchorTagDecorator* decorator);
  // Links from the selected texts or chosen positions ("SelText", "SelPos")
  // of both sides; every other entry of a side's first record goes to its
  // new anchors. 0 failure, 1 the form for choosing sources written to
  // form, 2 the form for choosing the destination, 3 the anchors created.
  // A source selection that overlaps one of the source's anchors (its start
  // or end inside it) is passed over with warning 20.
  int32_t createLinks(ObjectID sourceId, AttributeListSet& sources, ObjectID destinationId,
                      AttributeListSet& destinations, RString& form, bool allSources);
  // Points the source's first annotation anchor at a new destination anchor
  // (or the destination document): the new annotation anchor is stored
  // before the old one is deleted, so a failure never leaves the source
  // without one. 0 failure, 2 the destination form, 3 done.
  int32_t createAnnotationLink(ObjectID sourceId, const AttributeListSet& sources,
                               ObjectID destinationId, AttributeListSet& destinations,
                               RString& form);

  // ---- The editable text (anchors as tags; see anchortextparser.h) ----
  // The document's anchors as tag insertions in their editable form: starts
  // prepended, ends appended (the caller sorts). Keys by global id when
  // globalKeys. Records are paired with the ids by index up to the shorter
  // count; ids without a record get no tags. Fetch failures and positions
  // that do not read go to the reporter ("can't fetch anchors: ..." and
  // "Error in Anchor-Position"); an answer true stops with what was made.
  void anchorTags(ObjectID document, IntrusiveList& insertions, bool globalKeys,
                  MessageReporter* reporter = nullptr, AnchorFilter* filter = nullptr);
  // The stored text with the tags merged (no nesting repair), ended by a
  // line feed when not empty; false when the text cannot be fetched, or,
  // with the error "Error: the editable text of <id> would not read back: "
  // and the reason, when reading it back would not give exactly this text
  // and these anchors (a key, hint or type holding a double quote, text
  // that reads as a tag or entry of the format): such a text could never be
  // stored again.
  bool getTextWithAnchors(const RString& path, ObjectID document, RString& out, bool globalKeys,
                          AnchorFilter* filter = nullptr);
  // The same with title keys, then when headers is set the ObjectID entry, a
  // line feed and the Path entry.
  bool getEditableText(const RString& path, ObjectID document, RString& out, bool headers);
  // Locks the document (request 29) and gives its editable text, the
  // entries appended without a line feed between them and the title line
  // set to the stored title. On success the document stays locked: the
  // caller stores the edit (which unlocks) or unlocks it; every refusal
  // after the lock (a failed text fetch, a text that would not read back)
  // unlocks it.
  bool checkOutText(ObjectID document, RString& out, bool headers);
  // The merge and check of getTextWithAnchors without a connection: text
  // with the sorted insertions (left in the list) merged into out; false,
  // out untouched and why set to the reason, when it would not read back.
  static bool editableForm(const RString& text, const IntrusiveList& insertions, RString& out,
                           RString& why);

  // ---- Storing edited text ----
  // Stores the one document the parser holds: replaces the text of
  // documentToReplace or the parser's documentId (locked while its text is
  // replaced; every failure in between unlocks it), updates, deletes and
  // inserts its anchors; or creates a new document in targetCollection.
  bool storeDocument(AnchorTextParser& parser, MessageReporter* reporter = nullptr);
  // One anchor object per item (the list is emptied as items are handled;
  // items left when a message answer ends the operation early). True when
  // no warning was given.
  bool insertAnchList(ObjectID document, IntrusiveList& anchorItems, const RString& language,
                      const RString& rights, MessageReporter* reporter = nullptr);
  bool insertAnchList(ObjectID document, IntrusiveList& anchorItems, const RString& language,
                      const RString& rights, bool print);
  // One anchor object per LinkItem of an HTML parse (the list emptied in
  // the same way).
  bool insertAnchList(ObjectID document, IntrusiveList& linkItems, const RString& rights,
                      MessageReporter* reporter = nullptr);
  // The record of a new anchor; false (record built up to the time line)
  // when end is below start.
  static bool anchorTemplate(const RString& linkType, const RString& author, const RString& rights,
                             const RString& expire, const RString& open, const RString& created,
                             const RString& extra, uint32_t start, uint32_t end, RString& record);
  // Moves the anchor to the item's offsets plus delta; no request when the
  // position did not change.
  bool updateAnchorPosition(ObjectID anchor, const AnchorItem& item, int32_t delta);
  // Moves the first item of open with id to closed, its end set to offset.
  static bool closeAnchor(IntrusiveList& open, IntrusiveList& closed, ObjectID id, int32_t offset);

  // ---- Reading edited text ----
  // Every document of the stream (or text) stored as it ends. storeText
  // takes new documents into collection and titles in language (error 24
  // for a language not accepted, 11 for an id that is not a collection,
  // both before any request is sent).
  bool storeStream(std::istream& in, MessageReporter* reporter = nullptr);
  bool storeText(const RString& text, ObjectID collection, const RString& language,
                 MessageReporter* reporter = nullptr);
  // One document from pos into parser, nothing stored. pos is left after
  // the next document's "<title>" piece when one follows, else at the end.
  bool parseDocument(const RString& text, int32_t& pos, AnchorTextParser& parser, bool print);
  bool parseDocument(const RString& text, int32_t& pos, AnchorTextParser& parser,
                     MessageReporter* reporter);

 private:
  // author from identity() (the name before "(system)" for a system user).
  void takeAuthor();
  // The piece loop of storeStream and storeText; fixed: the collection and
  // language given to storeText (null for storeStream).
  class PieceSource;
  bool storePieces(PieceSource& source, MessageReporter& reporter, const ObjectID* fixedCollection,
                   const RString* fixedLanguage);
  // The document's text with its anchor tags merged; false, with an error
  // report naming why, when it would not read back as exactly that text and
  // those anchors (a value holding a double quote, document text that reads
  // as a tag or entry of the format).
  bool editableText(ObjectID document, const RString& text, bool globalKeys, AnchorFilter* filter,
                    RString& out);

  ObjectID targetCollection_;
  RString collectionName_;
  RString language_;
  ObjectID collectionId_;
  ObjectID lastDocument_;
  bool echoMessages_;
};

typedef SmartPtr<EditStub> EditStubPtr;

// The width and height in a GIF's or JPEG's first bytes (the JPEG from its
// first frame header: markers 0xC0-0xCF but DHT, JPG and DAC); false when
// data is neither or the size does not lie within it.
bool imageSizeOfData(const char* data, int length, int& width, int& height);

#endif
