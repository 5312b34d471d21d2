// The one-purpose callbacks of direct access (zrxdirectaccess.h) and the
// record of one trailer reference.
//
// Direct access answers each question about an exchange file by running a
// fresh ZRXParser over a piece of the file with exactly one of these
// callbacks pushed. Each watches the start tags, end tags and text lines,
// collects one kind of answer and returns false as soon as it has it, which
// ends the parse with ZRX_STOP. One callback serves one parse.
//
//   callback                        answer                        parse starts at
//   ZRXContentsCallback             description of an export      offset 0
//   ZRXCountObjectsCallback         number of AUTH_OBJECTs        offset 0
//   ZRXCrossReferencesCallback      every REFERENCE               the CR_OFFSET offset
//   ZRXRetrieveObjectCallback       an object with its versions   the object's element
//   ZRXGetParentsCallback           PARENTS of one version        the object's element
//   ZRXGetChildContainersCallback   CHILD_CONTAINERS              the same
//   ZRXGetChildDocumentsCallback    CHILD_DOCUMENTS               the same
//   ZRXGetAnchorsCallback           ANCHORS                       the same
//   ZRXRetrieveContentCallback      decoded CONTENT of a version  the same
//
// "The object's element" is the OBJECT element that holds the version, or
// for a collection its CONTAINER element, whose first child is the OBJECT.
//
// A version is recognised by the object word (low word) of its GOID alone:
// a saved configuration is asked with the configuration id in the server
// word. The list callbacks and the content callback pass over the OBJECT
// elements of anchors inside a version and end at the end of the object the
// parse began with (nothing collected when the version is not there).
//
// Values come out as the file holds them: attribute names and values keep
// their escapes ("&#38;" ...), so a client sees them as written.
//
// Failures: only a GOid list line that does not read is an error of a
// callback (error() becomes true and the parse stops; what was collected
// before that line stays). Attribute values that do not parse read as 0.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTCALLBACKS_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTCALLBACKS_H

#include <cstdint>
#include <map>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrbytestring.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/kestova/goid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// One REFERENCE element of the trailer: where an index lies.
class ZRXCrossReference {
 public:
  ZRXCrossReference(const RString& name, uint32_t indexOffset, uint32_t indexSize,
                    uint32_t rootOffset)
      : name_(name), indexOffset_(indexOffset), indexSize_(indexSize), rootOffset_(rootOffset) {}
  virtual ~ZRXCrossReference() {}

  const RString& name() const { return name_; }
  // The offset of the INDEX start tag.
  uint32_t indexOffset() const { return indexOffset_; }
  // From the start tag to the end of the last node line; 0 without nodes.
  uint32_t indexSize() const { return indexSize_; }
  // The offset of the root's node line; 0 without nodes.
  uint32_t rootOffset() const { return rootOffset_; }

 private:
  RString name_;
  uint32_t indexOffset_;
  uint32_t indexSize_;
  uint32_t rootOffset_;
};

// Takes the decoded content of a document version, block by block, in
// order (ZRXRetrieveContentCallback). A block that did not decode is not
// passed on.
class ZRXContentReceiver {
 public:
  virtual ~ZRXContentReceiver() {}
  virtual void receive(const Ref<ZRByteString>& block) = 0;
};

// Fills a ZRXContents from the head of an export file: a file entry
// "NOT_SPECIFIED" for the CONTENTS element with its type and date, the
// modes, one entry per FILE (a TYPE that is neither "COMPLETE" nor
// "INCREMENTAL" counts as complete), the OBJECTS ids and the USERS and
// GROUPS names (each name once). Stops at AUTHENTICATION, OUTLINE or the end
// of CONTENTS. A mode with another value leaves the contents' mode as it is.
class ZRXContentsCallback : public ZRXCallback {
 public:
  // contents is not owned and must outlive the parse.
  explicit ZRXContentsCallback(ZRXContents* contents);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  bool handleContentCallback(RString& text) override;
  bool error() const { return error_; }

 private:
  ZRXContents* contents_;
  bool inObjects_;
  bool inUsers_;
  bool inGroups_;
  bool error_;
};

// Counts the AUTH_OBJECT start tags; stops at the OUTLINE start tag or at
// the end of AUTHENTICATION.
class ZRXCountObjectsCallback : public ZRXCallback {
 public:
  ZRXCountObjectsCallback() : count_(0) {}
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  uint32_t authObjects() const { return count_; }

 private:
  uint32_t count_;
};

// Records every REFERENCE (numbers that do not read as 8 hex digits are 0;
// references of the same NAME are all kept, in file order) and stops at the
// end of CROSS_REFERENCES.
class ZRXCrossReferencesCallback : public ZRXCallback {
 public:
  ZRXCrossReferencesCallback() {}
  ~ZRXCrossReferencesCallback() override;
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  // The first reference of that name in the file; false (out unchanged)
  // when there is none. The reference lives as long as the callback.
  bool getReference(const RString& name, ZRXCrossReference*& out) const;
  // How many references have that name.
  int32_t countReferences(const RString& name) const;

 private:
  std::multimap<RString, ZRXCrossReference*> references_;
};

// Reads the whole object the parse starts at: every version with its GOID,
// MAJOR and MINOR and its ATTRIBUTE lines in file order, nothing from inside
// SRC_ANCHORS or DEST_ANCHORS. Stops at the first OBJECT end tag outside
// the anchor lists. The requested id selects nothing: the caller picks the
// version it needs.
class ZRXRetrieveObjectCallback : public ZRXCallback {
 public:
  explicit ZRXRetrieveObjectCallback(const GOid& requested);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  // Null when no OBJECT start tag was seen.
  Ref<ZRXObject> getObject() const { return object_; }
  const GOid& requested() const { return requested_; }

 private:
  GOid requested_;
  Ref<ZRXObject> object_;
  ZRXVersion* current_;  // owned by object_
  bool inAnchorList_;
};

// The GOids of one list element (PARENTS, CHILD_CONTAINERS,
// CHILD_DOCUMENTS or ANCHORS) of the requested version: the first such
// element after the VERSION whose GOID has the requested object word. The
// GOID is read in the exchange form or, failing that, in the text form of
// a global id. Stops at the end of that list, or at the end of the object
// the parse began with (the list then empty).
class ZRXListCallback : public ZRXCallback {
 public:
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  bool handleContentCallback(RString& text) override;
  const GOidVector& list() const { return list_; }
  const GOid& requested() const { return requested_; }
  bool versionFound() const { return versionFound_; }
  bool error() const { return error_; }

 protected:
  ZRXListCallback(const GOid& requested, const char* listElement);

 private:
  GOid requested_;
  RString listElement_;
  GOidVector list_;
  bool versionFound_;
  bool inList_;
  int32_t objectDepth_;
  bool error_;
};

class ZRXGetParentsCallback : public ZRXListCallback {
 public:
  explicit ZRXGetParentsCallback(const GOid& requested) : ZRXListCallback(requested, "PARENTS") {}
};

class ZRXGetChildContainersCallback : public ZRXListCallback {
 public:
  explicit ZRXGetChildContainersCallback(const GOid& requested)
      : ZRXListCallback(requested, "CHILD_CONTAINERS") {}
};

class ZRXGetChildDocumentsCallback : public ZRXListCallback {
 public:
  explicit ZRXGetChildDocumentsCallback(const GOid& requested)
      : ZRXListCallback(requested, "CHILD_DOCUMENTS") {}
};

class ZRXGetAnchorsCallback : public ZRXListCallback {
 public:
  explicit ZRXGetAnchorsCallback(const GOid& requested) : ZRXListCallback(requested, "ANCHORS") {}
};

// Decodes the first CONTENT element after the requested VERSION (GOID in
// the exchange form, object word compared) and hands the blocks to the
// receiver: each text line is held back one step, so that the last one is
// decoded as the last piece at the CONTENT end tag, which stops the parse.
// Without the version it stops at the end of the object, having passed
// nothing on.
class ZRXRetrieveContentCallback : public ZRXCallback {
 public:
  // receiver is not owned and may be null.
  ZRXRetrieveContentCallback(const GOid& requested, ZRXContentReceiver* receiver);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  bool handleContentCallback(RString& text) override;
  bool versionFound() const { return versionFound_; }
  const GOid& requested() const { return requested_; }

 private:
  void pass_(const RString& text, bool last);

  GOid requested_;
  bool versionFound_;
  bool inContent_;
  int32_t objectDepth_;
  ZRBase64Filter decoder_;
  ZRXContentReceiver* receiver_;
  RString pending_;
};

#endif
