/*
 * Inserts an object of Type "Document" by choosing an inserter from its "DocumentType" and, for
 * "text", from its lower-cased "MimeType". ins_doc runs author_bug and make_title on a copy of the
 * attributes, so the chosen inserter sees the checked and titled copy rather than the caller's
 * list. Warnings about an unused content are added before the inserter runs, so they come ahead of
 * the inserter's reasons, and only the inserter writes the out id.
 */
#include "api/cplusplus/private/insdoc.h"

#include <cctype>

#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/inshtml.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/maketitle.h"
#include "common/utils/zrassert.h"

// Matching is exact and case-sensitive against the seven names, so "program" or "generic" in lower
// case fall through to reason 1 in ins_doc.
bool is_verbatim_type(const RString& type) {
  static const char* const kTypes[] = {"Program", "Image",      "Movie",  "Sound",
                                       "Scene",   "PostScript", "Generic"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// The std::string is built from exactly length() bytes, so an embedded NUL byte is kept; the cast
// to unsigned char keeps std::tolower defined for bytes above 127.
RString lower_cased(const RString& value) {
  std::string s(value.chars(), static_cast<size_t>(value.length()));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return RString(s.data(), static_cast<int32_t>(s.size()));
}

ErrorPrivate ins_doc(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                     const RString& htmlBase, const RString& htmlLanguage,
                     const ContentPrivate& content, bool asIs, ObjectID& newId) {
  AttributeList copy(attributes);
  ErrorPrivate e = author_bug(stub, copy);
  if (e.error()) return e;
  e.add_error(make_title(copy));
  if (e.error()) return e;
  RString type;
  // Checked after make_title, so a template without "DocumentType" still returns make_title's
  // warnings ahead of reason 46.
  if (!copy.firstValue("DocumentType", type)) return e.add(make_api_reason(46));
  // A content counts as given when it has an implementation, even of zero length; the zero-length
  // check is left to ins_plain and ins_html.
  const bool given = content.impl().ok();
  if (type == "text") {
    RString mime;
    if (!copy.firstValue("MimeType", mime)) return e.add(make_api_reason(38));
    // Lower-casing lets "Text/HTML" reach ins_html; reason 59 then quotes the lower-cased form,
    // e.g. "image/png".
    mime = lower_cased(mime);
    if (mime == "text/zvf") return e.add(make_api_reason(38));
    if (mime == "text/plain") return e.add_error(ins_plain(stub, copy, parent, content, newId));
    if (mime == "text/html")
      return e.add_error(
          ins_html(stub, copy, parent, htmlBase, htmlLanguage, content, asIs, newId));
    return e.add(make_api_reason_quote(59, mime));
  }
  if (type == "collection") {
    if (given) e.add(make_api_warning(53));
    return e.add_error(ins_coll(stub, copy, parent, newId));
  }
  if (type == "Remote") {
    if (given) e.add(make_api_warning(44));
    return e.add_error(ins_remote(stub, copy, parent, newId));
  }
  if (type == "CGI") {
    if (given) e.add(make_api_warning(45));
    return e.add_error(ins_cgi(stub, copy, parent, newId));
  }
  if (is_verbatim_type(type)) return e.add_error(ins_plain(stub, copy, parent, content, newId));
  if (verbose_flag)
    zr_tracef("ZR_API_KVCSP::insert(): not implemented: \"DocumentType=%s\"", type.chars());
  return e.add(make_api_reason_quote(1, RString("insert DocumentType=") + type));
}
