// EditStub: storing edited documents, reading edited text and anchor
// objects from anchor and link items.
#include <cstdio>
#include <istream>
#include <streambuf>

#include "common/errorhandler/errortexts.h"
#include "common/kestova/recordtext.h"
#include "common/server/anchortextparser.h"
#include "common/server/attributenames.h"
#include "common/server/editstub.h"
#include "common/server/uri.h"
#include "common/utils/environ.h"

namespace {

// The ObjectID text form of a raw number, as Position and Dest values carry it.
RString idText(uint32_t id) { return ObjectID(id).toString(); }

// The same "start end" form anchorTemplate writes, so updateAnchorPosition can compare with the
// stored value as text; a negative value is cast to a large unsigned number.
RString positionText(int32_t start, int32_t end) {
  return idText(static_cast<uint32_t>(start)) + " " + idText(static_cast<uint32_t>(end));
}

bool isLanguageCode(const RString& code) { return AttributeNames::languageCodes().contains(code); }

// How one item's report ends the anchor loop.
enum Flow { kNext, kStopTrue, kStopFalse };

}  // namespace

// Builds the record text for a new anchor; false only when end precedes start, with record then
// holding the lines built so far.
bool EditStub::anchorTemplate(const RString& linkType, const RString& author, const RString& rights,
                              const RString& expire, const RString& open, const RString& created,
                              const RString& extra, uint32_t start, uint32_t end, RString& record) {
  record = "Type=Anchor\n";
  if (author.length() > 0) record += RString("Author=") + author + "\n";
  if (rights.length() > 0) record += RString("Rights=") + rights + "\n";
  if (expire.length() > 0) record += RString("TimeExpire=") + expire + "\n";
  if (open.length() > 0) record += RString("TimeOpen=") + open + "\n";
  // An empty creation time takes the current time.
  RString when = created;
  if (when.length() == 0) Environ::timeString_now(when);
  record += RString("TimeCreated=") + when + "\n";
  // Equal start and end pass, which inline anchors use.
  if (end < start) return false;
  // Position ends with an empty line, so LinkType and extra come after a blank line in the record.
  record += RString("Position=") + idText(start) + " " + idText(end) + "\n\n";
  if (linkType.length() > 0) record += RString("LinkType=") + linkType + "\n";
  // Appended as is: callers end each extra line with its own line feed.
  if (extra.length() > 0) record += extra;
  return true;
}

bool EditStub::updateAnchorPosition(ObjectID anchor, const AnchorItem& item, int32_t delta) {
  RString record;
  if (!GetObject(anchor, record)) return false;
  // Compared as text with the shifted position; when equal, no change is sent. Example: item 100
  // 120 with delta 5 gives 105 125 in id form.
  const RString old = valueOf(record, "Position=");
  const RString now = positionText(item.start + delta, item.end + delta);
  if (old == now) return true;
  // One change both removes the old value and adds the new one.
  return ChangeObject(anchor, RString("rem Position=") + old + "\nadd Position=" + now);
}

bool EditStub::closeAnchor(IntrusiveList& open, IntrusiveList& closed, ObjectID id,
                           int32_t offset) {
  // No open item with id leaves both lists unchanged and answers false.
  AnchorItem* item = find_anchor_item(open, id);
  if (item == nullptr) return false;
  open.remove(item);
  item->setEnd(offset);
  closed.append(item);
  return true;
}

bool EditStub::insertAnchList(ObjectID document, IntrusiveList& items, const RString& language,
                              const RString& rights, bool print) {
  // print picks the reporter when none is given.
  return insertAnchList(document, items, language, rights, &chooseReporter(nullptr, print));
}

bool EditStub::insertAnchList(ObjectID document, IntrusiveList& items,
                              const RString& defaultLanguage, const RString& rights,
                              MessageReporter* given) {
  // Items are taken off the front one by one and freed once handled; when the loop ends early the
  // rest stay in items.
  MessageReporter& reporter = chooseReporter(given, echoMessages());
  const RString docText = document.toString();
  bool warned = false;
  while (IntrusiveListNode* node = items.removeFirst()) {
    AnchorItem* item = static_cast<AnchorItem*>(node);
    const uint32_t start = static_cast<uint32_t>(item->start);
    const uint32_t end = static_cast<uint32_t>(item->end);
    const RString hint = item->keyOrHint;
    RString warning;
    ObjectID newId;
    bool inserted = false;
    Flow flow = kNext;
    if (!item->isSource) {
      RString prefix, rest, title;
      // When splitPrefix finds a prefix p and rest r, the title is p:r for a known language code
      // p, otherwise defaultLanguage:r; with no prefix the whole hint follows defaultLanguage.
      if (item->splitPrefix(prefix, rest))
        title = (isLanguageCode(prefix) ? prefix : defaultLanguage) + ":" + rest;
      else
        title = defaultLanguage + ":" + hint;
      inserted = insertAnchorAtPosition(document, author(), rights, timeExpire(), timeOpen(),
                                        timeCreated(), title, RString(), start, end, newId);
      // A failed insert is only a warning, so later items are still tried.
      if (!inserted)
        warning = RString("Warning ") + errorDescription(error()) +
                  ": couldn't insert dest-anchor\n" + title;
    } else {
      int32_t server = 0, object = 0;
      // A hint that parseOid does not accept is stored as a hint anchor; an empty one only warns.
      if (!URI::parseOid(hint, server, object)) {
        if (hint.length() == 0) {
          warning = "Warning: couldn't insert source-anchor: DHINT empty";
        } else {
          inserted = insertHintAnchorAt(document, author(), rights, timeExpire(), timeOpen(),
                                        timeCreated(), start, end, hint, item->linkType, newId);
          if (!inserted)
            warning = RString("Warning ") + errorDescription(error()) +
                      ": couldn't insert source-anchor\n" + hint;
        }
      } else {
        RString params = RString("Doc=") + docText;
        const uint32_t s = static_cast<uint32_t>(server), o = static_cast<uint32_t>(object);
        // Server 0: a nonzero object id becomes a local Dest; both zero only warns.
        if (s == 0) {
          if (o == 0)
            warning = RString("Warning: can't insert source-anchor: DHINT: ") + hint;
          else
            params += RString("\nDest=") + idText(o);
        } else if (protocolVersion() > 713) {
          params += RString("\nGDest=") + idText(s) + " " + idText(o);
        } else if (distributed()) {
          params += RString("\nDest=") + mapId(s, o).toString();
        } else {
          warning =
              RString("Warning: can't insert source-anchor (wrong CSP version): DHINT: ") + hint;
        }
        // Template or insert failures are errors and stop the loop with false, unlike the warnings
        // above.
        if (warning.length() == 0) {
          RString record;
          if (!anchorTemplate(item->linkType, author(), rights, timeExpire(), timeOpen(),
                              timeCreated(), RString(), start, end, record)) {
            reporter.error(RString("insertAnchList: can't create template: ") + hint);
            flow = kStopFalse;
          } else if (!InsertObject(record, params, newId)) {
            reporter.error(RString("insertAnchList: ") + errorDescription(error()) +
                           ": can't insert anchor " + hint);
            flow = kStopFalse;
          } else {
            inserted = true;
          }
        }
      }
    }
    // Freed before the flow checks, so an item is freed however the loop goes on.
    delete item;
    if (flow == kStopFalse) return false;
    if (warning.length() > 0) {
      // A warning answered true stops with false; otherwise the loop goes on but the result turns
      // false.
      if (reporter.warning(warning)) return false;
      warned = true;
    } else if (inserted && reporter.message(RString("Anchor=") + newId.toString())) {
      return true;
    }
  }
  // True only when no item warned.
  return !warned;
}

bool EditStub::insertAnchList(ObjectID document, IntrusiveList& items, const RString& rights,
                              MessageReporter* given) {
  MessageReporter& reporter = chooseReporter(given, echoMessages());
  const RString docText = document.toString();
  bool warned = false;
  while (IntrusiveListNode* node = items.removeFirst()) {
    LinkItem* item = static_cast<LinkItem*>(node);
    const URI& uri = item->uri;
    const uint32_t start = static_cast<uint32_t>(item->start);
    const uint32_t end = static_cast<uint32_t>(item->end);
    const RString uriText = uri.toString();
    ObjectID newId;
    RString problem;  // a report that stops only when answered true
    bool asError = false;
    bool inserted = false;
    bool stop = false;

    // A failed destination anchor is reported as an error but, like a warning, stops only when the
    // reporter answers true.
    if (!item->isSource) {
      inserted = insertAnchorAtPosition(document, author(), rights, timeExpire(), timeOpen(),
                                        timeCreated(), RString(), item->name, start, end, newId);
      if (!inserted) {
        problem = RString("Error ") + errorDescription(error()) +
                  ": couldn't insert dest-anchor\n" + item->name;
        asError = true;
      }
    } else if (!uri.sameServer() && !uri.isKestovaScheme()) {
      RString record;
      if (!anchorTemplate(item->linkType, author(), rights, timeExpire(), timeOpen(), timeCreated(),
                          item->attributes, start, end, record)) {
        reporter.error(RString("insertAnchList: can't create template: ") + uriText);
        stop = true;
      } else if (!insertAnchorWithHint(record, document, newId, RString("URL:") + uriText)) {
        reporter.error(RString("insertAnchList: ") + errorDescription(error()) +
                       ": can't insert anchor " + uriText);
        stop = true;
      } else {
        inserted = true;
      }
    } else if (!uri.isHttpScheme() && !uri.isKestovaScheme()) {
      reporter.error(RString("insertAnchlist: unknown\n\t") + uriText);
      stop = true;
    } else {
      const bool kestova = uri.isKestovaScheme();
      // The same boundary as the other overload's test of versions above 713.
      const bool recent = protocolVersion() >= 714;
      const uint32_t s = static_cast<uint32_t>(uri.serverId());
      const uint32_t o = static_cast<uint32_t>(uri.objectId());
      RString params = RString("Doc=") + docText;
      const RString hint = uri.hint();
      const RString tooOld =
          RString("Warning: can't insert source-anchor (wrong CSP version): URI: ") + uriText;
      bool self = false;
      // A fragment within this document links the document to itself through insertAnchorWithDest;
      // params are not sent for it.
      if (uri.localFragment()) {
        self = true;
      } else if (s != 0) {
        if (recent)
          params += RString("\nGDest=") + idText(s) + " " + idText(o);
        else if (distributed())
          params += RString("\nDest=") + mapId(s, o).toString();
        else
          problem = tooOld;
      } else if (!kestova) {
        if (o != 0) {
          if (recent)
            params += RString("\nGDest=0x00000000 ") + idText(o);
          else
            problem = tooOld;
        } else {
          params += RString("\nHint=") + hint;
        }
      } else if (uri.opaque()) {
        if (o != 0) {
          if (recent)
            params += RString("\nGDest=0x00000000 ") + idText(o);
          else
            problem = tooOld;
        } else {
          params += RString("\nHint=") + hint;
        }
      } else if (recent) {
        params += o == 0 ? RString("\nHost=") + uri.host() + "\nRHint=" + hint
                         : RString("\nHost=") + uri.host() + "\nRDest=" + idText(o);
      } else {
        problem = tooOld;
      }
      if (problem.length() == 0) {
        // The extra lines: the item's attributes, the search part for non-kestova URIs, the
        // fragment, each closed by a line feed for anchorTemplate.
        RString extra = item->attributes;
        if (!kestova && uri.search().length() > 0)
          extra += RString("Search=") + uri.search() + "\n";
        if (uri.fragment().length() > 0) extra += RString("Fragment=") + uri.fragment() + "\n";
        RString record;
        if (!anchorTemplate(item->linkType, author(), rights, timeExpire(), timeOpen(),
                            timeCreated(), extra, start, end, record)) {
          reporter.error(RString("insertAnchList: can't create template: ") + uriText);
          stop = true;
        } else if (self ? !insertAnchorWithDest(record, document, newId, document)
                        : !InsertObject(record, params, newId)) {
          reporter.error(RString("insertAnchList: ") + errorDescription(error()) +
                         ": can't insert anchor " + uriText);
          stop = true;
        } else {
          inserted = true;
        }
      }
    }
    delete item;
    if (stop) return false;
    if (problem.length() > 0) {
      // asError picks an error or a warning report; answered true stops with false.
      if (asError ? reporter.error(problem) : reporter.warning(problem)) return false;
      warned = true;
    } else if (inserted && reporter.message(RString("Anchor=") + newId.toString())) {
      return true;
    }
  }
  return !warned;
}

bool EditStub::storeDocument(AnchorTextParser& parser, MessageReporter* given) {
  MessageReporter& reporter = chooseReporter(given, echoMessages());
  RString record = newDocumentRecord();
  const RStringSet& nameSet = names();
  // The names go to this record and are then cleared, so the next document does not inherit them.
  for (int32_t i = 0; i < nameSet.count(); ++i) record += RString("\nName=") + nameSet[i];
  setNames(RStringSet());
  record += parser.keywordLines;
  // Values read from the text win over the stub's settings; a missing creation time becomes now.
  RString created = parser.timeCreated.length() > 0 ? parser.timeCreated : timeCreated();
  if (created.length() == 0) Environ::timeString_now(created);
  record += RString("\nTimeCreated=") + created;
  const RString& open = parser.timeOpen.length() > 0 ? parser.timeOpen : timeOpen();
  if (open.length() > 0) record += RString("\nTimeOpen=") + open;
  const RString& expire = parser.timeExpire.length() > 0 ? parser.timeExpire : timeExpire();
  if (expire.length() > 0) record += RString("\nTimeExpire=") + expire;
  record += RString("\nTitle=") + parser.language + ":" + parser.documentTitle;
  if (parser.sequence.length() > 0) record += RString("\nSequence=") + parser.sequence;
  if (parser.presentationHints.length() > 0)
    record += RString("\nPresentationHints=") + parser.presentationHints;

  // A document set on the stub goes before one named in the text, and the setting is cleared so it
  // covers one document only.
  const ObjectID replaced = documentToReplace();
  if (replaced.value() != 0 || parser.documentId.value() != 0) {
    const bool fromSetting = replaced.value() != 0;
    const ObjectID id = fromSetting ? replaced : parser.documentId;
    if (fromSetting) setDocument(ObjectID());
    const RString idStr = id.toString();
    RString stored;
    if (!GetAndLock(id, stored)) {
      reporter.error(RString("Error ") + errorDescription(error()) + ": couldn't access document " +
                     idStr);
      return false;
    }
    const RString path = fromSetting ? valueOf(stored, "Path=") : parser.path;
    const RString type = valueOf(stored, "DocumentType=");
    // Every refusal from here until the text is changed gives the lock back.
    if (type != "text") {
      reporter.error(RString("Error: wrong document type '") + type + "' in " + idStr +
                     ", 'text' expected");
      Unlock(id);
      return false;
    }
    RString mime;
    // A MIME type must be text/zvf only when the record has one.
    if (valueOf(stored, "MimeType=", mime) && mime != "text/zvf") {
      reporter.error(RString("Error: wrong MIME type '") + mime + "' in " + idStr);
      Unlock(id);
      return false;
    }
    // The anchors are fetched before anything changes: without them the
    // anchors that stay could not be told from new ones, and every anchor
    // of the text would be inserted again.
    ObjIdArray ids;
    if (!anchors(id, ids)) {
      reporter.error(RString("can't fetch anchors: ") + errorDescription(error()));
      Unlock(id);
      return false;
    }
    // The title read from the text is dropped and the stored title written in its place, so anchor
    // offsets move by the length difference. Example: stored title of 8 characters, edited one of
    // 6: delta 2.
    delete parser.chunks.removeFirst();
    // Drops the first three characters of the stored Title= value.
    const RString storedTitle = valueOf(stored, "Title=").substrFrom(3);
    const int32_t delta = storedTitle.length() - parser.documentTitle.length();
    const RString text = RString(editformat::kTitle) + storedTitle + parser.joinText();
    takeAuthor();
    if (!EditText(id, path, author(), text)) {
      reporter.error(RString("Error ") + errorDescription(error()) + ": couldn't change doc " +
                     idStr);
      Unlock(id);
      return false;
    }
    // Only keywords not yet on the record are added, in one change.
    if (parser.keywords.count() > 0) {
      RStringSet old;
      allValuesOf(stored, "Keyword=", old);
      RString command;
      for (int32_t i = 0; i < parser.keywords.count(); ++i)
        if (!old.contains(parser.keywords[i]))
          command += RString("\nadd Keyword=") + parser.keywords[i];
      if (command.length() > 0) ChangeObject(id, command);
    }
    // Unlocked once the text and keywords are stored, before anchors change.
    Unlock(id);

    // Anchors gone from the text are deleted before the new ones are
    // inserted; when a later step fails, the report names every anchor
    // deleted so far.
    RString deleted;
    auto failed = [&]() {
      if (deleted.length() > 0)
        reporter.warning(RString("Warning: anchors deleted before the failure:") + deleted);
      return false;
    };
    // A stored anchor still in the text is moved by delta and taken out of the parser's list, so
    // only new anchors remain; an anchor missing from the text is deleted.
    for (int32_t i = 0; i < ids.count(); ++i) {
      AnchorItem* item = find_anchor_item(parser.anchors, ids[i]);
      if (item != nullptr) {
        if (!updateAnchorPosition(ids[i], *item, delta)) return failed();
        parser.anchors.remove(item);
        delete item;
      } else if (!DeleteObject(ids[i])) {
        return failed();
      } else {
        deleted += RString(" ") + ids[i].toString();
      }
    }
    // New anchors also count from the edited title, so they shift by the same delta.
    if (delta != 0)
      for (IntrusiveListNode* n = parser.anchors.first(); n != nullptr; n = parser.anchors.next(n))
        static_cast<AnchorItem*>(n)->shift(delta);
    if (!insertAnchList(id, parser.anchors, parser.language, parser.rights, &reporter))
      return failed();
    return true;
  }

  const RString text = parser.joinText();
  // Without a target collection the error goes to stderr, not to the reporter, with error 10 set.
  if (targetCollection_.value() == 0) {
    std::fprintf(stderr, "Error: ParentCollection %s not found!\n",
                 parser.parentCollection.chars());
    setError(10);
    return false;
  }
  if (!InsDoc(record, targetCollection_, text, lastDocument_)) {
    reporter.error(RString("Error ") + errorDescription(error()) + ": couldn't insert document " +
                   record);
    // A refused insert drops the parsed anchors, which then have no document.
    parser.anchors.clear();
    return false;
  }
  // The answer to this message is not checked; the anchors go in under the new id.
  reporter.message(RString("Document=") + lastDocument_.toString());
  return insertAnchList(lastDocument_, parser.anchors, parser.language, parser.rights, &reporter);
}

// Pieces of the input one at a time: from a text (the last character
// included) or from a stream (blocks of up to 4094 characters, read on into
// the same piece until the next '<').
class EditStub::PieceSource {
 public:
  // Keeps a pointer to text, so the text must outlive the source.
  explicit PieceSource(const RString& text) : text_(&text), in_(nullptr) {}
  explicit PieceSource(std::istream& in) : text_(nullptr), in_(&in) {}
  // False at the end of the input.
  bool next(RString& piece) {
    // A text is read piece by piece by nextEditPiece, pos_ keeping the place.
    if (text_ != nullptr) return nextEditPiece(*text_, pos_, piece);
    piece = RString();
    std::streambuf* buf = in_->rdbuf();
    // A stream that has already hit its end gives no further piece.
    if (!in_->good() || buf == nullptr) return false;
    // The first character is taken even when it is '<', so a piece runs from one '<' to just
    // before the next. Example: "<title>A<b>" gives "<title>A", then "<b>".
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in_->setstate(std::ios::eofbit);
      return false;
    }
    char block[4094];
    block[0] = static_cast<char>(c);
    int n = 1;
    for (;;) {
      const int peek = buf->sgetc();
      if (peek == std::char_traits<char>::eof()) {
        // eofbit makes the next call answer false through good().
        in_->setstate(std::ios::eofbit);
        break;
      }
      if (peek == '<') break;
      block[n++] = static_cast<char>(buf->sbumpc());
      // A full block is moved into piece and refilled, so a long run between tags stays one piece.
      if (n == static_cast<int>(sizeof block)) {
        piece.append(block, n);
        n = 0;
      }
    }
    piece.append(block, n);
    return true;
  }

 private:
  // Exactly one of text_ and in_ is set, by the constructor used.
  const RString* text_;
  // Offset of the next piece in text_.
  int32_t pos_ = 0;
  std::istream* in_;
};

bool EditStub::storePieces(PieceSource& source, MessageReporter& reporter,
                           const ObjectID* fixedCollection, const RString* fixedLanguage) {
  AnchorTextParser parser;
  AnchorTextParser::ReadState state;
  // A document is stored at each title after the first and once at the end of input.
  bool firstTitle = true;
  RString piece;
  // Resets the parser for each new document; fixed language and collection override what the stub
  // holds.
  auto startDocument = [&]() {
    resetParent();
    parser.reset();
    parser.parentCollection = collectionName();
    parser.language = language();
    if (fixedLanguage) parser.language = *fixedLanguage;
    if (fixedCollection) targetCollection_ = *fixedCollection;
  };
  buildNewDocumentRecord();
  resetParent();
  parser.parentCollection = collectionName();
  parser.language = language();
  // storeText always passes both, so fixedCollection is set here; an unknown language is error 24,
  // a missing collection error 11.
  if (fixedLanguage) {
    if (!isLanguageCode(*fixedLanguage)) {
      setError(24);
      return false;
    }
    if (!isCollection(*fixedCollection)) {
      setError(11);
      return false;
    }
    parser.language = *fixedLanguage;
    targetCollection_ = *fixedCollection;
  }
  for (;;) {
    // Only an emptied piece is refilled, so what classify leaves of a piece is classified again on
    // the next turn.
    if (piece.length() == 0 && !source.next(piece)) break;
    if (piece.length() == 0) continue;
    switch (parser.classify(piece, state, reporter, true)) {
      case AnchorTextParser::kPieceFailed:
        return false;
      // An empty collection name gives the zero id, which storeDocument refuses for a new
      // document.
      case AnchorTextParser::kPieceFColl:
        targetCollection_ = parser.parentCollection.length() > 0
                                ? collectionByName(parser.parentCollection)
                                : ObjectID();
        break;
      case AnchorTextParser::kPieceTitle: {
        // The previous document is stored before the parser is reset; offsets then restart at 0.
        if (!firstTitle && !storeDocument(parser, &reporter)) return false;
        firstTitle = false;
        state.offset = 0;
        startDocument();
        TextChunk* chunk = nullptr;
        parser.title(piece, state.offset, chunk);
        break;
      }
      default:
        break;
    }
  }
  // The last document is stored at the end of input, also when no title piece came.
  return storeDocument(parser, &reporter);
}

bool EditStub::storeStream(std::istream& in, MessageReporter* given) {
  PieceSource source(in);
  // No fixed collection or language: these come from the stub and from collection pieces in the
  // stream.
  return storePieces(source, chooseReporter(given, echoMessages()), nullptr, nullptr);
}

bool EditStub::storeText(const RString& text, ObjectID collection, const RString& language,
                         MessageReporter* given) {
  PieceSource source(text);
  // The collection and language are checked before any piece is read.
  return storePieces(source, chooseReporter(given, echoMessages()), &collection, &language);
}

bool EditStub::parseDocument(const RString& text, int32_t& pos, AnchorTextParser& parser,
                             bool print) {
  // print picks the reporter when none is given.
  return parseDocument(text, pos, parser, &chooseReporter(nullptr, print));
}

bool EditStub::parseDocument(const RString& text, int32_t& pos, AnchorTextParser& parser,
                             MessageReporter* given) {
  // pos is moved past what the parser read, so a caller can continue from there.
  return parser.parse(text, pos, chooseReporter(given, echoMessages()));
}
