/*
 * Handles one VERSION element of an import. It collects the element's attributes, lets pushed
 * callbacks gather the source and destination anchor lists, and prepares a ZRXTIO for its CONTENT.
 * handleVersion runs once, at the first usable content text or at the VERSION end tag. It turns
 * the collected lines into API objects, asks the manager for a decision through getState, and
 * carryOut_ performs the matching insert, replace, link or ignore call. The end tag then hands the
 * version record to the OBJECT callback below on the parser's stack. Errors are recorded through
 * the manager's callback, and failed_ decides whether the callback answers true.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxanchorlistcallbacks.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"
#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/contenttio.h"
#include "api/cplusplus/private/object_private.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXVersionCallback";

// Gives a decision's name from its index in the table, for the log; values outside the table give
// "unknown".
const char* decisionName(int decision) {
  static const char* const kNames[] = {"ZRX_INSERT",
                                       "ZRX_INSERT_NONAME",
                                       "ZRX_INSERT_INITIALVERSION",
                                       "ZRX_INSERT_INITIALVERSION_NONAME",
                                       "ZRX_INSERT_LINK_INITIALVERSION",
                                       "ZRX_INSERT_LINK_INITIALVERSION_NONAME",
                                       "ZRX_INSERT_VERSION",
                                       "ZRX_INSERT_VERSION_NONAME",
                                       "ZRX_LINK_VERSION",
                                       "ZRX_INSERT_LINK_VERSION",
                                       "ZRX_INSERT_LINK_VERSION_NONAME",
                                       "ZRX_REPLACE",
                                       "ZRX_REPLACE_NONAME",
                                       "ZRX_REPLACE_VERSION",
                                       "ZRX_REPLACE_VERSION_NONAME",
                                       "ZRX_IGNORE",
                                       "ZRX_ERROR",
                                       "ZRX_IGNORE_VERSION"};
  if (decision < 0 || decision >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
    return "unknown";
  return kNames[decision];
}

// The decisions that bring the version's content to the server.
bool needsContent(int decision) {
  // The six listed decisions bring no content. Any other value in the range ZRX_INSERT to
  // ZRX_IGNORE_VERSION does; values outside that range do not.
  switch (decision) {
    case ZRXParseManager::ZRX_LINK_VERSION:
    case ZRXParseManager::ZRX_REPLACE:
    case ZRXParseManager::ZRX_REPLACE_NONAME:
    case ZRXParseManager::ZRX_IGNORE:
    case ZRXParseManager::ZRX_ERROR:
    case ZRXParseManager::ZRX_IGNORE_VERSION:
      return false;
    default:
      return decision >= ZRXParseManager::ZRX_INSERT &&
             decision <= ZRXParseManager::ZRX_IGNORE_VERSION;
  }
}

// memchr over the full length also finds breaks placed after an embedded NUL byte.
bool hasLineBreak(const RString& value) {
  const size_t n = static_cast<size_t>(value.length());
  return std::memchr(value.chars(), '\r', n) != nullptr ||
         std::memchr(value.chars(), '\n', n) != nullptr;
}

}  // namespace

ZR_API_Object zrxApiObject(const RVector<ZRXAttribute*>& attributes) {
  // The lines ordered by name, then each name's values gathered into one
  // entry: the list is built in order at once instead of growing and
  // shifting by one entry per line.
  const int32_t n = attributes.count();
  ZR_API_Object object;
  if (n == 0) return object;
  const auto byName = [](const ZRXAttribute* a, const ZRXAttribute* b) {
    return a->name() < b->name();
  };
  std::vector<const ZRXAttribute*> lines(n);
  if (n <= 32) {
    // A record's few lines: a stable insertion sort, without the merge
    // sort's buffer.
    for (int32_t i = 0; i < n; ++i) {
      int32_t j = i;
      // The strict comparison stops at equal names, so lines with one name keep their order.
      // Example: (b,1),(a,2),(b,3) becomes (a,2),(b,1),(b,3).
      for (; j > 0 && byName(attributes[i], lines[j - 1]); --j) lines[j] = lines[j - 1];
      lines[j] = attributes[i];
    }
  } else {
    for (int32_t i = 0; i < n; ++i) lines[i] = attributes[i];
    std::stable_sort(lines.begin(), lines.end(), byName);
  }
  // n is an upper bound on the number of distinct names; count ends at or below it. Example: names
  // a, a, b give two entries.
  AttributeEntry* entries = new AttributeEntry[n];
  int32_t count = 0;
  for (int32_t i = 0; i < n;) {
    int32_t end = i + 1;
    while (end < n && lines[end]->name() == lines[i]->name()) ++end;
    // The API keeps values as they are; AttributeEntry::addValue drops
    // line breaks, so it only takes values without them.
    bool plain = true;
    for (int32_t k = i; k < end && plain; ++k) plain = !hasLineBreak(lines[k]->value());
    AttributeEntry& entry = entries[count++];
    if (plain) {
      entry = AttributeEntry(lines[i]->name());
      for (int32_t k = i; k < end; ++k) entry.addValue(lines[k]->value());
    } else {
      // Values with line breaks go through the constructor that takes a set, not through addValue.
      RStringSet values;
      for (int32_t k = i; k < end; ++k) values.insert(lines[k]->value());
      entry = AttributeEntry(lines[i]->name(), values);
    }
    i = end;
  }
  AttributeList list;
  // entries is not freed here; adopt passes it on with the used count and the allocated size n.
  list.adopt(count, entries, n);
  object.private_().swapAttributes(list);
  return object;
}

// Tag attributes are copied with all their values. Without content, GOid and ZR_Version are also
// added: 0 and 0 give no ZR_Version, -1 and -1 give "experimental", and 3 and 1 give "3.1".
ZRXVersionCallback::ZRXVersionCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                       const ZRXObjectPtr& parents,
                                       const ZRXObjectPtr& currentVersionHistory, const GOid& goid,
                                       int32_t major, int32_t minor,
                                       const TagAttributes& attributes, bool content)
    : parser_(parser),
      manager_(manager),
      version_(new ZRXVersion(goid, major, minor)),
      parents_(parents),
      current_version_history(currentVersionHistory),
      version_handled_(false),
      content_size_(0),
      has_content_(content),
      content_started_(false),
      content_ended_(false) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXVersionCallback: no parser or manager",
            kPath);
  setName("VERSION");
  for (const auto& pair : attributes)
    for (const RString& value : pair.second) version_->addAttribute(pair.first, value);
  if (content) return;
  version_->addAttribute("GOid", goid.toString());
  if (major == 0 && minor == 0) return;
  char text[32];
  if (major == -1 && minor == -1)
    snprintf(text, sizeof(text), "experimental");
  else
    snprintf(text, sizeof(text), "%" PRId32 ".%" PRId32, major, minor);
  version_->addAttribute("ZR_Version", text);
}

ZRXVersionCallback::~ZRXVersionCallback() {}

bool ZRXVersionCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  ZR_VERBOSE("DEB_ZRX_TAGS", "ZRXVersionCallback::handleStartCallback(): " << name);
  if (name == "ATTRIBUTE") {
    RString key, value;
    zrxAttributeOf(*element, key, value);
    version_->addAttribute(key, value);
  } else if (name == "SRC_ANCHORS") {
    parser_->pushCallback(ZRXCallbackPtr(new ZRXSrcAnchorsCallback(parser_, manager_)));
  } else if (name == "DEST_ANCHORS") {
    parser_->pushCallback(ZRXCallbackPtr(new ZRXDestAnchorsCallback(parser_, manager_)));
  } else if (name == "CONTENT") {
    uint32_t size = 0;
    // A missing or unparsable SIZE gives 0, which means no content: later text is ignored and
    // handleVersion builds no content object.
    if (!ZRXUL32::parse(element->attribute("SIZE"), size)) size = 0;
    content_size_ = size;
    content_io_ = new ZRXTIO(manager_->input(), parser_);
    content_buffer_ = RString();
    content_started_ = false;
    // Each CONTENT start gets a fresh stream on the manager's input and clears the held-back text
    // and flags.
    content_ended_ = false;
    ZR_VERBOSE("DEB_ZRX_CONTENT",
               "ZRXVersionCallback::handleStartCallback(): Size: " << content_size_);
  }
  return true;
}

bool ZRXVersionCallback::handleContentCallback(RString& text) {
  if (content_size_ == 0) {
    ZR_VERBOSE("DEB_ZRX_CONTENT", "ZRXVersionCallback::handleContentCallback(): No content");
    return true;
  }
  // Text after the CONTENT element (or after the version was handled) is
  // not document content: the version is never handled twice, and a stream
  // started now would read the input past its element.
  if (version_handled_ || content_started_ || content_ended_) {
    ZR_VERBOSE("DEB_ZRX_CONTENT",
               "ZRXVersionCallback::handleContentCallback(): text after the content dropped");
    return true;
  }
  ZR_VERBOSE("DEB_ZRX_CONTENT",
             "ZRXVersionCallback::handleContentCallback(): document size: " << content_size_);
  ZR_VERBOSE("DEB_ZRX_CONTENT", "ZRXVersionCallback::handleContentCallback(): content: " << text);
  // Base64 comes in groups of four characters: the stream starts once the
  // held-back text and this piece make at least one group.
  RString piece = text;
  if (content_buffer_.length() > 0) {
    piece = content_buffer_ + text;
    ZR_VERBOSE("DEB_ZRX_CONTENT",
               "ZRXVersionCallback::handleContentCallback(): Content buffer has content");
  }
  // Example: "QU" is held back; a following "Jj" makes "QUJj", which starts the stream.
  if (piece.length() < 4) {
    content_buffer_ = piece;
    ZR_VERBOSE("DEB_ZRX_CONTENT",
               "ZRXVersionCallback::handleContentCallback(): Temorary content buffer: "
                   << content_buffer_);
    return true;
  }
  content_buffer_ = RString();
  content_started_ = true;
  // The first group is queued before setState, so S_BLOCK_DATA takes effect. Pushing the stream
  // routes the rest of the CONTENT text and its end tag to it. handleVersion then runs while the
  // parse is still inside CONTENT, and the API's reads pull the rest through nested parses.
  content_io_->handleContentCallback(piece);
  content_io_->setState(ZRXTIO::S_BLOCK_DATA);
  parser_->pushCallback(ZRXCallbackPtr(content_io_.ptr()));
  if (handleVersion()) return true;
  return failed_();
}

bool ZRXVersionCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  ZR_VERBOSE("DEB_ZRX_TAGS", "ZRXVersionCallback::handleEndCallback(): " << name);
  if (name == "CONTENT") {
    // Reaches this callback only when the stream never started.
    content_ended_ = true;
    return true;
  }
  if (name != "VERSION") return true;
  // The version is handled here only when no content text started it earlier.
  if (!version_handled_) {
    // A stream that never got text would read the input, which the parse
    // is already past: its reads fail instead.
    if (content_io_.ok() && !content_started_) content_io_->setState(ZRXTIO::S_ERROR);
    // When handleVersion fails, failed_ decides: false ends this callback with false; true carries
    // on as if it had succeeded.
    if (!handleVersion() && !failed_()) return false;
  }
  ZRXCallbackPtr self;  // keeps this callback alive to the end of the call
  parser_->popCallback(self);
  ZRXCallbackPtr top;
  const bool below = parser_->topCallback(top);
  // A VERSION callback is expected to sit directly above an OBJECT callback.
  ZR_ASSERT(below && top->name() == "OBJECT",
            "ZRXVersionCallback::handleEndCallback(): Callback stack error", kPath);
  ZRXObjectCallback* object = dynamic_cast<ZRXObjectCallback*>(top.ptr());
  ZR_ASSERT(object != nullptr, "ZRXVersionCallback::handleEndCallback(): Callback stack error",
            kPath);
  // release moves the record to the object callback and leaves version_ empty.
  object->addVersion(version_.release());
  object->setCurrentVersionHistory(current_version_history);
  manager_->incrProgress();
  return true;
}

// Local means a non-empty Path and a DocumentType other than "Remote" or "CGI".
bool ZRXVersionCallback::isLocalDocument(const ZR_API_Object& object) {
  if (zrxValue(object, "Path").length() == 0) return false;
  const RString type = zrxValue(object, "DocumentType");
  return type != RString("Remote") && type != RString("CGI");
}

// The error code is recorded under kSource through the manager's callback.
void ZRXVersionCallback::error_(int32_t code) {
  manager_->callback()->recordErrors(make_apps_error(kSource, code));
}

// True unless pushRecordedErrors returns 2; the callbacks return this value.
bool ZRXVersionCallback::failed_() { return manager_->callback()->pushRecordedErrors() != 2; }

// A null list adds nothing. The first anchor that adaptObject rejects records error 1 and stops,
// leaving out partly filled.
bool ZRXVersionCallback::anchorObjects_(const ZRXAnchorsPtr& list, ZR_API_ObjectArray& out) {
  if (!list.ok()) return true;
  const RVector<ZRXAnchor*>& anchors = list->anchors();
  for (int32_t i = 0; i < anchors.count(); ++i) {
    ZR_API_Object anchor = zrxApiObject(anchors[i]->attributes());
    if (!manager_->adaptObject(anchor)) {
      error_(1);
      return false;
    }
    out.insert(anchor);
  }
  return true;
}

// version_handled_ is set first, so later content text is dropped even when this call fails.
bool ZRXVersionCallback::handleVersion() {
  ZR_VERBOSE("DEB_ZRX_CORE", "ZRXVersionCallback::handleVersion()");
  version_handled_ = true;
  ZR_API_Object version = zrxApiObject(version_->attributes());
  if (!manager_->adaptObject(version)) {
    error_(1);
    return false;
  }
  ZR_API_Object parent;
  bool valid = false;
  GOid parentId;
  // A parent is built only when exactly one parent version exists. ZR_ValidParent is read before
  // adaptObject, and parentId keeps its default unless the parent's GOid parses.
  if (parents_.ok() && parents_->versions().count() == 1) {
    ZR_API_Object built = zrxApiObject(parents_->versions()[0]->attributes());
    parent.private_().swap(built.private_());
    valid = zrxValue(parent, "ZR_ValidParent") != RString("false");
    if (!manager_->adaptObject(parent)) {
      error_(1);
      return false;
    }
    GOid read;
    if (read.fromString(zrxValue(parent, "GOid"))) parentId = read;
  }
  // The import into the root happens when the parent's id has low part 0 and the parent is not
  // marked invalid.
  if (parentId.low == 0 && valid) importIntoRoot_(version);

  ZR_API_ObjectArray src, dest;
  if (!anchorObjects_(src_anchors_, src) || !anchorObjects_(dest_anchors_, dest)) return false;

  // Content exists only with a non-zero SIZE: the stream is read through a buffered reader and a
  // content implementation given that size.
  ZR_API_Content content;
  if (content_size_ != 0) {
    TransparentIOPtr stream(content_io_.ptr());
    TransparentBReadIOPtr buffered(new TransparentBReadIO(stream));
    ContentImplPtr impl(new ContentImpl_TIO_Cleanup(buffered, static_cast<int32_t>(content_size_)));
    content = ZR_API_Content(ContentPrivate(impl, nullptr));
  }

  ZR_API_Object target;
  ZR_API_Object unused;  // the managers take no source anchors
  const int decision =
      manager_->getState(parent, version, unused, dest, current_version_history, target);
  return carryOut_(decision, parent, version, src, dest, content, target);
}

// The GOid's high part is replaced by this server's id and the attribute is rewritten in the API
// object. version_ is rebuilt from every API attribute, so the end tag hands on the rewritten
// record.
void ZRXVersionCallback::importIntoRoot_(ZR_API_Object& version) {
  ZR_VERBOSE("DEB_ZRX_CORE",
             "ZRXVersionCallback::handleVersion(): Import into _____zr_server_root_____");
  ZR_VERBOSE("DEB_ZRX_CORE",
             "ZRXVersionCallback::handleVersion(): Version object: " << version_->text());
  RString goidText = zrxValue(version, "GOid");
  ZR_VERBOSE("DEB_ZRX_CORE", "ZRXVersionCallback::handleVersion(): Oid root object: " << goidText);
  GOid goid;
  goid.fromString(goidText);
  // Only the exporting server's root collection (object part 2) may stand
  // for the server root.
  if (goid.low != 2) {
    error_(22);
    manager_->callback()->abortRecordedErrors();
  }
  goid.high = manager_->serverId();
  version.remove(ZR_API_String("GOid"));
  ZR_API_StringArray value;
  value.insert(ZR_API_String(goid.toString()));
  version.insert(ZR_API_Attribute(ZR_API_String("GOid"), value));
  std::unique_ptr<ZRXVersion> record(new ZRXVersion(goid, version_->major(), version_->minor()));
  for (int i = 0; i < version.count(); ++i) {
    ZR_API_Attribute a;
    if (!version.attribute(i, a)) continue;
    const ZR_API_StringArray values = a.values();
    for (int j = 0; j < values.count(); ++j) {
      ZR_API_String v;
      values.string(j, v);
      record->addAttribute(a.key().rstring_(), v.rstring_());
    }
  }
  version_ = std::move(record);
  ZR_VERBOSE("DEB_ZRX_CORE",
             "ZRXVersionCallback::handleVersion(): Modified version object: " << version_->text());
}

bool ZRXVersionCallback::carryOut_(int decision, ZR_API_Object& parent, ZR_API_Object& version,
                                   ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                   ZR_API_Content& content, ZR_API_Object& target) {
  typedef ZRXParseManager M;
  ZR_VERBOSE("DEB_ZRX", "ZRXVersionCallback::handleVersion(): " << decisionName(decision));
  // A decision that needs content fails with error 20 when the VERSION was declared without
  // content.
  if (needsContent(decision) && !has_content_) {
    error_(20);
    return false;
  }
  const bool local = isLocalDocument(version);
  // withName is false only for the seven _NONAME decisions.
  const bool withName =
      decision != M::ZRX_INSERT_NONAME && decision != M::ZRX_INSERT_INITIALVERSION_NONAME &&
      decision != M::ZRX_INSERT_LINK_INITIALVERSION_NONAME &&
      decision != M::ZRX_INSERT_VERSION_NONAME && decision != M::ZRX_INSERT_LINK_VERSION_NONAME &&
      decision != M::ZRX_REPLACE_NONAME && decision != M::ZRX_REPLACE_VERSION_NONAME;
  ZR_API_Object result;
  bool ok = true;
  // reason holds the code of the branch taken; it is recorded only when ok ends false.
  int32_t reason = 0;
  switch (decision) {
    case M::ZRX_INSERT:
    case M::ZRX_INSERT_NONAME:
      if (local) {
        ok = insertDocument(parent, version, src, dest, content, result, withName, false);
        reason = 7;
      } else {
        ok = insertObject(parent, version, withName);
        reason = 4;
      }
      break;
    case M::ZRX_INSERT_INITIALVERSION:
    case M::ZRX_INSERT_INITIALVERSION_NONAME:
      // For a document that is not local, this and the following version decisions give false
      // without calling the operation.
      ok = local && insertInitialVersion(parent, version, src, dest, content, withName);
      reason = 6;
      break;
    case M::ZRX_INSERT_LINK_INITIALVERSION:
    case M::ZRX_INSERT_LINK_INITIALVERSION_NONAME:
      ok = local && insertLinkInitialVersion(parent, version, src, dest, content, withName);
      reason = 21;
      break;
    case M::ZRX_INSERT_VERSION:
    case M::ZRX_INSERT_VERSION_NONAME:
      ok = local && insertVersion(version, src, dest, content, result, withName);
      reason = 5;
      break;
    case M::ZRX_LINK_VERSION:
      ok = local && linkVersion(parent, version);
      reason = 8;
      break;
    case M::ZRX_INSERT_LINK_VERSION:
    case M::ZRX_INSERT_LINK_VERSION_NONAME:
      ok = local && insertVersion(version, src, dest, content, result, withName) &&
           linkVersion(parent, version);
      reason = 9;
      break;
    case M::ZRX_REPLACE:
    case M::ZRX_REPLACE_NONAME:
      // Replacing a non-local object that has anchors still goes through replaceDocument.
      if (local || src.count() > 0 || dest.count() > 0) {
        ok = replaceDocument(target, version, src, dest, content, withName);
        reason = 11;
      } else {
        ok = replaceObject(target, version, withName);
        reason = 10;
      }
      break;
    case M::ZRX_REPLACE_VERSION:
    case M::ZRX_REPLACE_VERSION_NONAME:
      ok = local && replaceVersion(version, src, dest, content, withName);
      reason = 12;
      break;
    case M::ZRX_ERROR:
      error_(3);
      manager_->callback()->abortRecordedErrors();
      return false;
    case M::ZRX_IGNORE_VERSION:
      ok = ignoreVersion(version, src, dest);
      reason = 23;
      break;
    default:  // ZRX_IGNORE and values outside the table: nothing to import
      break;
  }
  if (!ok) error_(reason);
  return ok;
}
