/*
 * Inserts and replaces HTML documents, either by parsing them through NewInsHTML or, with the
 * as-is flag, by handing them to the plain routines. prepare sets the flag, base URL and language
 * on a fresh inserter. The caller then sets the parent or the replace id and, except on a strict
 * replace, the attributes; only then is the whole content read and parsed. parse switches the
 * process-wide ErrorCollector on for that one call and turns its kept records into reasons.
 */
#include "api/cplusplus/private/inshtml.h"

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/templatelines.h"
#include "common/errorhandler/errorcollector.h"
#include "common/server/newinshtml.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

RString default_html_base() {
  return RString("http://") + Environ::hostName_local() + RString("/");
}

namespace {

bool hasContent(const ContentPrivate& content) { return content.impl().ok(); }

// Options common to both routines: flag, base URL, language.
void prepare(NewInsHTML& inserter, const RString& htmlBase, const RString& htmlLanguage) {
  inserter.setFlag(true);
  // An empty "HTML_Base" falls back to the local host's URL, so the inserter is never given an
  // empty base.
  inserter.setBaseURL(htmlBase.length() > 0 ? htmlBase : default_html_base());
  // When the parameter is empty, the language is left unset rather than set to an empty text.
  if (htmlLanguage.length() > 0) inserter.setLanguage(htmlLanguage);
}

// Parses text with the collector keeping errors and warnings; the kept
// records are appended to e (14 after them when they do not end with an
// error). True for a parse that succeeded with no error kept. Afterwards
// the collector is empty and keeps nothing.
bool parse(NewInsHTML& inserter, const RString& text, ErrorPrivate& e, const char* who) {
  ErrorCollector* collector = ErrorCollector::instance();
  collector->setKeepErrors(true);
  collector->setKeepWarnings(true);
  const bool parsed = inserter.parse(text);
  // A parse reporting success still counts as failed when the collector holds any error: parsed
  // true with one kept error gives ok false and no id.
  const bool ok = parsed && collector->errors().count() == 0;
  if (!ok) {
    if (verbose_flag) {
      if (parsed)
        zr_tracef("%s: errors were collected though parse() returned ok", who);
      else
        zr_tracef("%s: parsing failed", who);
    }
  }
  // All kept records, warnings included, are appended even on success, so a good parse still
  // returns its warnings.
  e.add_reasons(collector->reasons());
  if (!ok) {
    // When only warnings were kept, e has no error yet, so reason 14 is added to make the failure
    // visible to the caller.
    if (!e.error()) {
      if (verbose_flag) zr_tracef("%s: have to fake an error", who);
      e.add(make_api_reason(14));
    } else if (verbose_flag) {
      const Reason& last = e.reasons()[e.reasons().count() - 1];
      zr_tracef("%s: an error was recorded (source: %d, code: %d)", who,
                static_cast<int>(last.source), static_cast<int>(last.code));
    }
  }
  // Clearing the collector and switching keeping off means this parse's records do not reach the
  // next user of the process-wide collector, even after a failure.
  collector->clear();
  collector->setKeepErrors(false);
  collector->setKeepWarnings(false);
  return ok;
}

}  // namespace

ErrorPrivate ins_html(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                      const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs, ObjectID& newId) {
  zr_trace("ins_html()");
  // An empty content is refused before the as-is flag is read, so an as-is insert of zero bytes
  // gets 77 here rather than from ins_plain.
  if (!hasContent(content) || content.length() == 0) return make_api_error(77);
  if (asIs) {
    zr_trace("ins_html(): inserting html as is (i.e., plain)");
    return ins_plain(stub, attributes, parent, content, newId);
  }
  ErrorPrivate e = content_failure(content);
  // The line-break check runs only when the content reports no failure, so at most one of the two
  // errors is returned.
  if (!e.error()) e = check_template_lines(attributes, "ins_html()");
  if (e.error()) return e;
  NewInsHTML inserter(stub);
  prepare(inserter, htmlBase, htmlLanguage);
  inserter.setParent(parent);
  inserter.setAttributes(AttributeList(attributes));
  RString text;
  e.add_error(eat_content(content, text));
  if (e.error()) return e;
  // The id is read only after a clean parse; otherwise newId keeps the caller's value.
  if (parse(inserter, text, e, "ins_html()")) newId = inserter.documentId();
  return e;
}

ErrorPrivate repl_html(KvStub& stub, ObjectID id, const RString& record,
                       const AttributeList& current, const AttributeList& wanted, bool strict,
                       const RString& htmlBase, const RString& htmlLanguage,
                       const ContentPrivate& content, bool asIs) {
  zr_trace("repl_html()");
  // With no content the stored text is left alone and only the attributes change.
  if (!hasContent(content)) {
    zr_trace("repl_html(): no content given");
    return change_object(stub, record, current, wanted, strict, false, false, false);
  }
  zr_trace("repl_html(): content given");
  if (asIs) {
    zr_trace("repl_html(): replacing html as is (i.e., plain)");
    return repl_plain(stub, id, record, current, wanted, strict, content);
  }
  ErrorPrivate e = content_failure(content);
  if (e.error()) return e;
  NewInsHTML inserter(stub);
  prepare(inserter, htmlBase, htmlLanguage);
  inserter.setReplaceId(id);
  // A strict replace changes the attributes through change_object before parsing, so that change
  // remains if the parse fails; the inserter then gets no attributes.
  if (strict) {
    e = change_object(stub, record, current, wanted, true, false, false, false);
    if (e.error()) return e;
  } else {
    e = check_template_lines(wanted, "repl_html()");
    if (e.error()) return e;
    inserter.setAttributes(AttributeList(wanted));
  }
  RString text;
  e.add_error(eat_content(content, text));
  if (e.error()) return e;
  // The parse result shows only in e; a replace has no new id to read.
  parse(inserter, text, e, "repl_html()");
  return e;
}
