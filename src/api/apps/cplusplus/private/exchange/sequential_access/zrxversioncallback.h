// ZRXVersionCallback: the callback of one VERSION element of an imported
// object. The object callback creates it at the VERSION start tag and pushes
// it on the parser's callback stack; it collects the version's attributes
// (ATTRIBUTE elements, unescaped with zrxUnescape), its source and
// destination anchor lists (ZRXSrcAnchorsCallback, ZRXDestAnchorsCallback,
// which store their lists here at their end tags) and the start of its
// document content, and then, exactly once, lets the manager decide
// (getState) and carries the decision out (handleVersion).
//
// Content: the CONTENT start tag makes a ZRXTIO over the manager's input
// and records SIZE. Text of fewer than 4 characters is held back; the first
// text that makes 4 or more is handed to the stream, which is pushed in
// S_BLOCK_DATA, and the version is handled right away while the parser is
// still inside CONTENT (the operation reads the document through the
// stream). A version that never got that far is handled at its end tag; a
// stream that was made but never fed is then put into S_ERROR, so that the
// operation's read fails at once instead of reading the import's input,
// which the parse is already past. Text after CONTENT has ended never
// handles the version again.
//
// Into the server root: an object whose parent record carries object part
// 0 is the exporting server's root collection (object part 2, else reason
// 22 and the callback aborted); its GOid gets this server's id before the
// manager sees it.
//
// The decision table (codes of ZRXParseManager::ZRXDecision) calls the
// operations below; their failures record reasons of source 30012 (table
// in handleVersion). A failed handleVersion pushes the recorded errors to
// the applications' callback; the answer 2 (abort) stops the parse.
//
// At the VERSION end tag the callback pops itself, hands its version record
// to the object callback beneath it (which must be there: fatal assertion
// "ZRXVersionCallback::handleEndCallback(): Callback stack error"), gives
// it its current version history and advances the progress by one step.
//
// The insert, link, replace and ignore operations and the name conflict
// handlers are in zrxversionimport.cpp. Single-threaded; the only
// re-entrance is the parser driven by the content stream from inside
// handleContentCallback, while the stream is on top of the stack.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXVERSIONCALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXVERSIONCALLBACK_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtio.h"
#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zr_api_content.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/utils/strcontainers.h"

typedef Ref<ZRXAnchors> ZRXAnchorsPtr;

// An API object of a record's attribute lines, values merged per name.
ZR_API_Object zrxApiObject(const RVector<ZRXAttribute*>& attributes);

class ZRXVersionCallback : public ZRXCallback {
 public:
  static const int32_t kSource = 30012;
  // The VERSION tag's own attributes of a version without content: (name,
  // values) pairs in order.
  typedef std::vector<std::pair<RString, std::vector<RString>>> TagAttributes;

  // REQUIRES: parser and manager not null; both outlive the callback.
  ZRXVersionCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                     const ZRXObjectPtr& parents, const ZRXObjectPtr& currentVersionHistory,
                     const GOid& goid, int32_t major, int32_t minor,
                     const TagAttributes& attributes, bool content);
  ~ZRXVersionCallback() override;

  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  bool handleContentCallback(RString& text) override;

  // The decision and its execution; false when it failed (reasons
  // recorded). Runs once per VERSION element.
  bool handleVersion();
  // A non-empty "Path" and a "DocumentType" other than "Remote" and "CGI".
  static bool isLocalDocument(const ZR_API_Object& object);

  // Set by the anchor list callbacks at their end tags; an earlier list is
  // released.
  void setSrcAnchors(const ZRXAnchorsPtr& anchors) { src_anchors_ = anchors; }
  void setDestAnchors(const ZRXAnchorsPtr& anchors) { dest_anchors_ = anchors; }

  // The operations of the decisions (zrxversionimport.cpp). Each answers
  // true on success; a failure may record reasons of its own. Virtual, so
  // that a test can stand in for them.
  virtual bool insertObject(ZR_API_Object& parent, ZR_API_Object& version, bool withName);
  virtual bool insertDocument(ZR_API_Object& parent, ZR_API_Object& version,
                              ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                              ZR_API_Content& content, ZR_API_Object& result, bool withName,
                              bool flag);
  virtual bool insertInitialVersion(ZR_API_Object& parent, ZR_API_Object& version,
                                    ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                    ZR_API_Content& content, bool withName);
  virtual bool insertLinkInitialVersion(ZR_API_Object& parent, ZR_API_Object& version,
                                        ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                        ZR_API_Content& content, bool withName);
  virtual bool insertVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                             ZR_API_ObjectArray& dest, ZR_API_Content& content,
                             ZR_API_Object& result, bool withName);
  virtual bool linkVersion(ZR_API_Object& parent, ZR_API_Object& version);
  virtual bool replaceObject(ZR_API_Object& target, ZR_API_Object& version, bool withName);
  virtual bool replaceDocument(ZR_API_Object& target, ZR_API_Object& version,
                               ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                               ZR_API_Content& content, bool withName);
  virtual bool replaceVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                              ZR_API_ObjectArray& dest, ZR_API_Content& content, bool withName);
  virtual bool ignoreVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                             ZR_API_ObjectArray& dest);

  // The name conflict handlers: the names of object held elsewhere on this
  // server (the manager's name map) are taken out into names.
  void handleInsertConflict(ZR_API_Object& object, const ZR_API_Object& parent, RStringSet& names);
  void handleReplaceConflict(ZR_API_Object& object, const ZR_API_Object& target, RStringSet& names);
  void handleInsertVersionConflict(ZR_API_Object& object, RStringSet& names);
  void handleReplaceVersionConflict(ZR_API_Object& object, RStringSet& names);

  // What the callback holds (null once the record went to the object
  // callback).
  const ZRXVersion* version() const { return version_.get(); }
  const ZRXAnchorsPtr& srcAnchors() const { return src_anchors_; }
  const ZRXAnchorsPtr& destAnchors() const { return dest_anchors_; }
  bool versionHandled() const { return version_handled_; }
  uint32_t contentSize() const { return content_size_; }
  const ZRXTIOPtr& contentIo() const { return content_io_; }
  bool hasContent() const { return has_content_; }

 private:
  // Records reason code of source 30012 in the applications' callback.
  void error_(int32_t code);
  // handleVersion failed: the recorded errors decided; false on abort.
  bool failed_();
  // The version stands for the exporting server's root collection: its
  // GOid gets this server's id (reason 22 unless its object part is 2).
  void importIntoRoot_(ZR_API_Object& version);
  // The anchors of list, adapted, into out; false (reason 1) when the
  // manager refused one.
  bool anchorObjects_(const ZRXAnchorsPtr& list, ZR_API_ObjectArray& out);
  // Carries decision out; false when it failed.
  bool carryOut_(int decision, ZR_API_Object& parent, ZR_API_Object& version,
                 ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest, ZR_API_Content& content,
                 ZR_API_Object& target);

  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  std::unique_ptr<ZRXVersion> version_;
  ZRXObjectPtr parents_;
  ZRXObjectPtr current_version_history;
  ZRXAnchorsPtr dest_anchors_;
  ZRXAnchorsPtr src_anchors_;
  bool version_handled_;
  uint32_t content_size_;
  ZRXTIOPtr content_io_;
  bool has_content_;
  RString content_buffer_;
  bool content_started_;  // the stream got its first text and was pushed
  bool content_ended_;    // the CONTENT end tag came before the stream started
};

#endif
