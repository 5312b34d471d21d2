/*
 * Inserts an anchor object after checking and completing its template and parameters, and supplies
 * the Author default that other inserts share. ins_anchor copies both lists, adds defaults,
 * resolves the Doc parameter to an id, and checks the destination parameters with
 * destinationError. Only after all of that does it send one insert request. Warnings and reasons
 * gather in one ErrorPrivate, which is returned whole.
 */
#include "api/cplusplus/private/insanchor.h"

#include "api/cplusplus/private/objectid.h"
#include "api/cplusplus/private/templatelines.h"
#include "common/utils/zrassert.h"

ErrorPrivate author_bug(KvStub& stub, AttributeList& attributes) {
  // An Author that is already present, even an empty one, is left as it is.
  if (attributes.has("Author")) return ErrorPrivate();
  const UserIdentity user(stub.identity());
  // Only a system identity gets the default; templates from other users stay unchanged.
  if (!user.isSystem) return ErrorPrivate();
  if (verbose_flag) zr_tracef("author_bug(): setting \"Author\" to \"%s\"", user.name.chars());
  attributes.addValue("Author", user.name);
  return ErrorPrivate();
}

// For example, Doc=12 and Host=h give "Doc=12,Host=h"; any later values of a key are left out.
RString parameter_text(const AttributeList& parameters) {
  RString text;
  for (int32_t i = 0; i < parameters.count(); ++i) {
    if (i > 0) text += ",";
    text += parameters[i].key();
    text += "=";
    text += parameters[i].firstValue();
  }
  return text;
}

namespace {

ErrorPrivate destinationError(const AttributeList& parameters, bool& failed) {
  const bool gdest = parameters.has("GDest");
  const bool host = parameters.has("Host");
  const bool rdest = parameters.has("RDest");
  const bool rhint = parameters.has("RHint");
  const bool dest = parameters.has("Dest");
  const bool hint = parameters.has("Hint");
  // Set before the checks so that every early return reports a refusal; only a full pass clears
  // it.
  failed = true;
  const RString text = parameter_text(parameters);
  if (gdest) {
    uint32_t high = 0, low = 0;
    if (!parse_goid(parameters.value("GDest").chars(), high, low)) return make_api_error(51);
    if (host || rdest || rhint || dest || hint) return make_api_error_quote(52, text);
  }
  if (host) {
    if (!rdest && !rhint)
      return make_api_error_quote(52, "\"Host\" requires either \"RDest\" or \"RHint\"");
    if (gdest || dest || hint) return make_api_error_quote(52, text);
  }
  // For example, Host with RDest passes the Host check, this one and the RHint check, and reaches
  // failed = false.
  if (rdest && (!host || gdest || rhint || dest || hint)) return make_api_error_quote(52, text);
  if (rhint && (!host || gdest || rdest || dest || hint)) return make_api_error_quote(52, text);
  if (dest) return make_api_error_quote(52, "\"Dest\" requires session IDs");
  if (hint && (gdest || host || rdest || rhint || dest)) return make_api_error_quote(52, text);
  failed = false;
  return ErrorPrivate();
}

}  // namespace

ErrorPrivate ins_anchor(KvStub& stub, const AttributeList& templ, const AttributeList& parameters,
                        ObjectID& newId) {
  zr_trace("ins_anchor()");
  AttributeList anchor(templ);
  AttributeList params(parameters);
  // author_bug always returns an empty result here, but it starts the error so that later warnings
  // and reasons join it.
  ErrorPrivate e = author_bug(stub, anchor);
  // Before anything is sent, "Doc"'s lookup included.
  e.add_error(check_template_lines(anchor, "ins_anchor()"));
  if (e.error()) return e;
  e.add_error(check_template_lines(params, "ins_anchor()"));
  if (e.error()) return e;

  RString type;
  if (!anchor.firstValue("Type", type)) {
    zr_trace("ins_anchor(): no \"Type\" in template; correcting");
    anchor.addValue("Type", "Anchor");
  } else if (type != "Anchor") {
    return e.add(make_api_reason_quote(15, type));
  }
  if (!anchor.has("TAnchor")) {
    zr_trace("ins_anchor(): no TAnchor field in template");
    anchor.addValue("TAnchor", "Src");
    // This is only a warning: the insert goes on with the added default.
    e.add(make_api_warning(42));
  }
  if (!anchor.has("Position")) {
    zr_trace("ins_anchor(): no \"Position\" attribute");
    return e.add(make_api_reason(43));
  }
  if (anchor.has("Path")) return e.add(make_api_reason(57));
  if (!params.has("Doc")) {
    zr_trace("ins_anchor(): no \"Doc\" parameter given for anchor object");
    return e.add(make_api_reason(50));
  }
  ObjectID doc;
  e.add_error(get_objectid(stub, params.value("Doc"), doc, RString()));
  if (e.error()) return e;
  // Replacing the entry puts the resolved id text into the parameter record and into the text that
  // destinationError quotes.
  params.remove(RString("Doc"));
  params.addValue("Doc", doc.toString());

  bool refused = false;
  e.add_error(destinationError(params, refused));
  // refused, not e.error(), tells whether the destination check stopped the insert.
  if (refused) return e;

  const RString record = anchor.toRecord();
  ObjectID id;
  const bool versioned = params.value("ZR_AccessMode") == "VersionControl";
  bool ok;
  if (versioned) {
    params.remove(RString("ZR_AccessMode"));
    ok = stub.InsertVersionAnchor(record, params.toRecord(), id);
  } else {
    ok = stub.InsertObject(record, params.toRecord(), id);
  }
  if (!ok) {
    if (verbose_flag)
      zr_tracef("ins_anchor(): KvStub::%s() failed, error was: %d",
                versioned ? "InsertVersionAnchor" : "InsertObject", static_cast<int>(stub.error()));
    return e.add_error(make_interface_error(stub.error()));
  }
  newId = id;
  return e;
}
