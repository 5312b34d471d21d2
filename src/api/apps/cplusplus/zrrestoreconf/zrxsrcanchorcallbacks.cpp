/*
 * Carries out the records of the two temporary anchor files once the main parse is over. The base
 * callback gathers each OBJECT's "A" name/value pairs into one anchor; at the OBJECT end tag it
 * turns them into an API record, pushes the record's message and hands it to the subclass's
 * apply_. The insert variant builds an insert with a "Doc" parameter and a destination chosen by
 * hint, OID map, local lookup or remote host. The replace variant writes the record over the
 * anchor named by "ZR_AnchorID". A false answer from apply_ goes back through the end tag and
 * stops the parser; otherwise the manager's progress moves by the step.
 */
#include "api/apps/cplusplus/zrrestoreconf/zrxsrcanchorcallbacks.h"

#include <cstdio>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/cplusplus/private/object_private.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/utils/verbose.h"

namespace {

const char* const kAnchor = "DEB_ZRX_ANCHOR";

RString valueOf(const ZR_API_Object& o, const char* key) { return zrxValue(o, key); }

// The key is removed before it is inserted, so the record holds only the newest value however
// often the key is set.
void setValue(ZR_API_Object& o, const char* key, const RString& value) {
  o.remove(ZR_API_String(key));
  o.insert(ZR_API_Attribute(ZR_API_String(key), ZR_API_String(value)));
}

RString recordText(const ZR_API_Object& o) { return o.private_().attributes().toRecord(); }

// The server part of a GOid as the dotted IPv4 address it stands for, most
// significant byte first.
RString hostOf(uint32_t server) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", (server >> 24) & 0xffu, (server >> 16) & 0xffu,
           (server >> 8) & 0xffu, server & 0xffu);
  return RString(text);
}

RString hexOf(uint32_t n) {
  // Eleven bytes fit "0x", eight digits and the terminator.
  char text[11];
  snprintf(text, sizeof text, "0x%08x", n);
  return RString(text);
}

}  // namespace

ZRXSrcAnchorsPassCallback::ZRXSrcAnchorsPassCallback(ZRXSequentialParser* parser,
                                                     ZRXRestoreConfManager* manager, float step,
                                                     int32_t source, const char* className)
    : parser_(parser),
      manager_(manager),
      progressStep_(step),
      source_(source),
      className_(className) {}

ZRXSrcAnchorsPassCallback::~ZRXSrcAnchorsPassCallback() {}

bool ZRXSrcAnchorsPassCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  // A record still held is dropped for a new, empty one keyed by a default GOid; its attributes
  // come from the following "A" children.
  if (name == "OBJECT") {
    ZR_VERBOSE("DEB_ZRX_TAGS", className_ << "::handleStartCallback(): New anchor object");
    current_.reset(new ZRXAnchor(GOid()));
  } else if (name == "A" && current_ != nullptr) {
    current_->addAttribute(zrxUnescape(element->attribute("N")),
                           zrxUnescape(element->attribute("V")));
  }
  return true;
}

bool ZRXSrcAnchorsPassCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  // The end of the file's root element takes this callback off the parser, which ends the pass.
  if (name == "TMP_OBJECTS") {
    ZRXCallbackPtr self;
    parser_->popCallback(self);
    return true;
  }
  // Other end tags, and an OBJECT end with no record held, change nothing and let the parse go on.
  if (name != "OBJECT" || current_ == nullptr) return true;
  ZR_VERBOSE("DEB_ZRX_CORE",
             className_ << "::handleEndCallback(): Found src anchor: " << current_->text());
  // The collected attribute text becomes the API record that apply_ edits in place.
  ZR_API_Object anchor{ZR_Private_Object(current_->text())};
  // The message naming the anchor is pushed before apply_ runs, whatever its outcome.
  manager_->callback()->pushRecordedMessages(
      make_apps_error_text(source_, 50, "- " + valueOf(anchor, "GOid")));
  const bool go = apply_(anchor);
  // The record is released whether or not apply_ succeeded, so a later OBJECT never sees its
  // attributes.
  current_.reset();
  if (!go) return false;
  ZRProgress* progress = manager_->progress();
  // Progress moves only for records that did not end in an abort; without a reporter nothing is
  // counted.
  if (progress != nullptr) progress->set(progress->fraction() + progressStep_);
  return true;
}

bool ZRXSrcAnchorsPassCallback::fail_(const ZR_API_Error* error, int32_t code, const RString& text,
                                      bool warning) {
  ZR_API_APPS_Callback* callback = manager_->callback();
  // The API's own reasons are recorded first, then the pass's reason is pushed with this
  // callback's source.
  if (error != nullptr) callback->recordErrors(*error->impl_());
  const ErrorPrivate reason = text.length() > 0 ? make_apps_error_text(source_, code, text)
                                                : make_apps_error(source_, code);
  const int32_t answer = warning ? callback->pushWarnings(reason) : callback->pushErrors(reason);
  // An answer of 2 from the push is taken as abort; every other answer lets the pass go on.
  return answer != 2;
}

bool ZRXSrcAnchorsToInsertCallback::insert_(ZR_API_Object& anchor, ZR_API_Object& parameters,
                                            const char* what, const RString& failText) {
  ZR_VERBOSE(kAnchor, "ZRXSrcAnchorsToInsertCallback::handleEndCallback(): "
                          << what << ": " << recordText(parameters));
  ZR_VERBOSE(kAnchor, "ZRXSrcAnchorsToInsertCallback::handleEndCallback(): " << what << ": "
                                                                             << recordText(anchor));
  ZR_API_insert_In in;
  in.object = anchor;
  in.parameters = parameters;
  in.options = manager_->oldServer() ? 0 : 8;
  const ZR_API_insert_Out out = manager_->api()->insert(in);
  if (!out.error.error()) return true;
  return fail_(&out.error, 1, failText, false);
}

bool ZRXSrcAnchorsToInsertCallback::apply_(ZR_API_Object& anchor) {
  const char* const kWhere = "ZRXSrcAnchorsToInsertCallback::handleEndCallback(): ";
  ZR_API_Object parameters;
  // The document id travels as the "Doc" parameter and is taken out of the record, so it is not
  // inserted as an anchor attribute.
  setValue(parameters, "Doc", valueOf(anchor, "ZR_DocID"));
  anchor.remove(ZR_API_String("ZR_DocID"));
  // A version-controlled access mode likewise moves from the record into the parameters.
  if (valueOf(anchor, "ZR_AccessMode") == "VersionControl") {
    ZR_VERBOSE("DEB_ZRX_CORE", kWhere << "Anchor to a version controlled document");
    setValue(parameters, "ZR_AccessMode", "VersionControl");
    anchor.remove(ZR_API_String("ZR_AccessMode"));
  }
  const RString goidText = valueOf(anchor, "GOid");
  const RString hint = valueOf(anchor, "Hint");
  // A hint is inserted before any destination is looked at; a failure is reported with the
  // anchor's GOid.
  if (hint.length() > 0) {
    ZR_VERBOSE(kAnchor, kWhere << "External source anchor or hint");
    setValue(parameters, "Hint", hint);
    return insert_(anchor, parameters, "Insert external source anchor or hint", goidText);
  }
  const RString destText = valueOf(anchor, "GDest");
  // An anchor with neither hint nor destination is skipped without a reason.
  if (destText.length() == 0) return true;
  GOid dest;
  if (!dest.fromString(destText)) {
    // No file of this system holds such a destination; reading it as far
    // as it goes could name any object.
    ZR_VERBOSE(kAnchor, kWhere << "no GOid in GDest: " << destText);
    return true;
  }
  // A destination whose counterpart was never found gets no anchor; the whole list is scanned for
  // each record.
  for (const GOid& g : manager_->unmatchedAnchors())
    if (g == dest) return true;

  const GOid mapped = manager_->lookupOidMap(dest);
  // Only a mapping with both words non-zero counts; an answer with either word zero falls through
  // to the local and remote cases.
  if (mapped.high != 0 && mapped.low != 0) {
    ZR_VERBOSE(kAnchor, kWhere << "ZRX scope");
    setValue(parameters, "GDest", mapped.toString());
    return insert_(anchor, parameters, "Insert ZRX_FILE scope anchor", goidText);
  }
  const int scope = manager_->scope();
  // A destination on this server keeps its own GOid, but only with scope 1 or 2 and only once
  // findID finds it here.
  if (dest.high == manager_->serverId() && (scope == 1 || scope == 2)) {
    ZR_VERBOSE(kAnchor, kWhere << "Local scope");
    setValue(parameters, "GDest", dest.toString());
    ZR_VERBOSE(kAnchor,
               kWhere << "Insert local anchor (not in ZRX_FILE scope): " << recordText(parameters));
    ZR_VERBOSE(kAnchor,
               kWhere << "Insert local anchor (not in ZRX_FILE scope): " << recordText(anchor));
    // The probe holds nothing but "GOid", the bare record that findID looks up by id alone.
    ZR_API_Object probe, found;
    setValue(probe, "GOid", destText);
    switch (manager_->findID(probe, found, true)) {
      case ZRXRestoreConfManager::ZRX_ID_FOUND: {
        ZR_VERBOSE("DEB_ZRX", kWhere << "Destination found");
        ZR_API_insert_In in;
        in.object = anchor;
        in.parameters = parameters;
        in.options = manager_->oldServer() ? 0 : 8;
        const ZR_API_insert_Out out = manager_->api()->insert(in);
        // fail_ is reached only when the insert reported an error; its text is the destination.
        return !out.error.error() || fail_(&out.error, 1, destText, false);
      }
      // A missing or denied destination is a warning and a failed lookup an error; in each case
      // nothing is inserted and the answer to the push decides whether the pass goes on.
      case ZRXRestoreConfManager::ZRX_ID_NOTFOUND:
        return fail_(nullptr, 30, RString(), true);
      case ZRXRestoreConfManager::ZRX_ID_ACCESSDENIED:
        return fail_(nullptr, 31, RString(), true);
      case ZRXRestoreConfManager::ZRX_ID_ERROR:
        return fail_(nullptr, 2, destText, false);
      default:
        return true;
    }
  }
  if (scope == 2) {
    setValue(parameters, "Host", hostOf(dest.high));
    setValue(parameters, "RDest", hexOf(dest.low));
    return insert_(anchor, parameters, "Insert remote anchor", RString());
  }
  // With any other scope such a destination is dropped and the pass goes on.
  return true;
}

bool ZRXSrcAnchorsToReplaceCallback::apply_(ZR_API_Object& anchor) {
  // The anchor id names the object to replace and is taken out, so only the remaining attributes
  // are written.
  const RString id = valueOf(anchor, "ZR_AnchorID");
  anchor.remove(ZR_API_String("ZR_AnchorID"));
  ZR_API_replace_In in;
  in.object = ZR_API_String(id);
  in.attributes = anchor;
  in.options = manager_->oldServer() ? 0 : 32;
  const ZR_API_replace_Out out = manager_->api()->replace(in);
  if (!out.error.error()) return true;
  // A failed replace pushes code 1 without text.
  return fail_(&out.error, 1, RString(), false);
}
