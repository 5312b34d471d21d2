/*
 * Inserts a new version of a document. ins_version checks "Type", ins_version_doc checks the plain
 * flag and "DocumentType", and ins_version_plain sends the version with its parameters and comment
 * before uploading the content. Each of the two outer routines runs author_bug on its own copy,
 * and ins_version_doc is handed the caller's attributes rather than ins_version's copy. After a
 * failed store request the version is deleted by its major and minor numbers, not by id.
 */
#include "api/cplusplus/private/insversion.h"

#include <string>

#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/maketitle.h"
#include "api/cplusplus/private/templatelines.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/ins_version_plain";

}  // namespace

// For the comment "fix\r\nlater" the appended line is "ZR_VersionComment=fixlater" followed by a
// newline.
RString version_parameters(const AttributeList& parameters, const RString& comment) {
  RString text = parameters.toRecord();
  if (comment.length() == 0) return text;
  std::string line;
  // Dropping the line breaks keeps the comment on a single line, so it cannot add further
  // attributes to the parameter text.
  for (int i = 0; i < comment.length(); ++i)
    if (comment[i] != '\r' && comment[i] != '\n') line += comment[i];
  return text + "ZR_VersionComment=" + RString(line.data(), int(line.size())) + "\n";
}

ErrorPrivate ins_version(KvStub& stub, const AttributeList& attributes,
                         const AttributeList& parameters, ObjectID object, int32_t major,
                         int32_t minor, const RString& comment, const ContentPrivate& content,
                         bool plain, ObjectID& newId) {
  ErrorPrivate e;
  AttributeList copy(attributes);
  RString type;
  // Without "Type", 78 is returned before author_bug runs; with one, author_bug runs before the
  // "Document" test.
  if (!copy.firstValue("Type", type)) return e.add(make_api_reason(78));
  e.add_error(author_bug(stub, copy));
  if (e.error()) return e;
  if (type != "Document") return e.add(make_api_reason(78));
  return e.add_error(ins_version_doc(stub, attributes, parameters, object, major, minor, comment,
                                     content, plain, newId));
}

ErrorPrivate ins_version_doc(KvStub& stub, const AttributeList& attributes,
                             const AttributeList& parameters, ObjectID object, int32_t major,
                             int32_t minor, const RString& comment, const ContentPrivate& content,
                             bool plain, ObjectID& newId) {
  if (!plain) return make_api_error_quote(1, "insertVersion() with  not plain");
  ErrorPrivate e;
  AttributeList copy(attributes);
  e.add_error(author_bug(stub, copy));
  if (e.error()) return e;
  e.add_error(make_title(copy));
  if (e.error()) return e;
  RString docType;
  if (!copy.firstValue("DocumentType", docType)) return e.add(make_api_reason(46));
  // These types have no stored content, so they get 78 instead of a new version.
  if (docType == "collection" || docType == "Remote" || docType == "CGI")
    return e.add(make_api_reason(78));
  return e.add_error(
      ins_version_plain(stub, copy, parameters, object, major, minor, comment, content, newId));
}

ErrorPrivate ins_version_plain(KvStub& stub, const AttributeList& attributes,
                               const AttributeList& parameters, ObjectID object, int32_t major,
                               int32_t minor, const RString& comment, const ContentPrivate& content,
                               ObjectID& newId) {
  zr_trace("ins_version_plain()");
  if (!content.impl().ok() || content.length() == 0) return make_api_error(77);
  ErrorPrivate e = content_failure(content);
  if (!e.error()) e = check_template_lines(attributes, "ins_version_plain()");
  // The parameters are checked as well because they become the request's parameter text.
  if (!e.error()) e = check_template_lines(parameters, "ins_version_plain()");
  if (e.error()) return e;
  AttributeList copy(attributes);
  copy.remove(RString("Path"));
  copy.addValue("Path", "API_INSERT");
  ObjectID id;
  // The signed numbers are cast to uint32_t, so -1 reaches the server as 4294967295.
  if (!stub.insertVersion(object, uint32_t(major), uint32_t(minor), copy.toRecord(),
                          version_parameters(parameters, comment), id))
    return make_interface_error(stub.error());
  // An upload that cannot be prepared leaves the new version in place.
  bool announced = false;
  e.add_error(upload_content(stub, id, content, true, "ins_version_plain()", &announced));
  if (e.error()) {
    // Only a version whose store request was sent is deleted; a successful deletion must report
    // the new id, and a failed deletion adds no reason.
    if (announced) {
      ObjectID deleted;
      if (stub.deleteVersion(object, uint32_t(major), uint32_t(minor), deleted))
        ZR_ASSERT(deleted == id, "ins_version_plain() failed and deleting a wrong id ?", kPath);
    }
    return e;
  }
  // newId is written only after the upload has succeeded.
  newId = id;
  return e;
}
