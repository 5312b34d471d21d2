// ZR_API: the client API of the system, as client programs and the servers'
// own jobs see it.
//
// ZR_API is abstract: every operation is a virtual function that takes one
// In record by reference (or nothing) and returns one Out record by value.
// An Out record begins with its error (ZR_API_Error), a list of reasons that
// is an error when its last reason has type 0; on failure the other fields
// keep their empty values. No operation throws. A program opens a
// connection with ZR_API::connect, which makes the one implementation, over
// the client protocol to a session server.
//
// Objects are named by text wherever an operation takes one (object,
// parent, destination, a scope of find...): a global id "0x%08x 0x%08x", a
// name, or the empty text for the root collection (the database's top
// collection, whose own name is "rootcollection").
//
// Records are plain values: every field starts empty (empty strings, arrays
// and objects, a content without implementation, an error without reasons,
// 0 and false); the one exception is ZR_API_init_In::verbose, which starts
// at -1. Option words are checked before anything else: a set bit above the
// operation's allowed ones is refused with reason 85 (its bit number as the
// first position).
//
// ZR_API itself implements insertDocument, insertCollection and insertAnchor
// on top of the virtual insert: they add "Type" ("Document" or "Anchor"),
// "DocumentType" ("collection") when the object has no non-empty one, and
// the parameters "Parent", "Doc", "GDest", "Hint" for non-empty texts; an
// attribute that is already present gains the value (merged, never
// replaced). An empty parent names the root collection: it is sent as an
// empty "Parent" unless the parameters already hold one. Its clone is a
// fatal assertion: an implementation that can be cloned overrides it.
//
// ZR_API::init starts the library for the process: a new message handler
// for reason texts; the resource directory (resourceDirectory, else the
// directory of the program file found from argv0, which also becomes the
// program name of the message printers); the client what-string that every
// connection's first identification sends (a text that is no what-string of
// the suite is refused with warning 76 of source 50001, traced only when
// the verbose flag was set before the call, and the previous one kept;
// until one is accepted it is the library's own); and the global verbose
// flag (verbose, -1 keeps it). It never fails: its error holds warnings
// only. Calling it again replaces what the last call set.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_H

#include <cstdint>
#include <memory>

#include "api/cplusplus/public/zr_api_content.h"
#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "api/cplusplus/public/zr_api_string.h"

class RString;
class ZR_API;

struct ZR_API_init_In {
  ZR_API_String argv0;
  ZR_API_String resourceDirectory;  // empty: derived from argv0
  ZR_API_String whatString;         // empty: keep the current one
  int32_t verbose = -1;             // -1: keep the verbose flag
};
struct ZR_API_init_Out {
  ZR_API_Error error;
};

struct ZR_API_identify_In {
  ZR_API_String user;
  ZR_API_String password;
};
struct ZR_API_identify_Out {
  ZR_API_Error error;
};
struct ZR_API_user_In {
  ZR_API_StringArray selector;
};
struct ZR_API_user_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_children_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  ZR_API_String objectQuery;
  ZR_API_Object parameters;
};
struct ZR_API_children_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_parents_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  ZR_API_String objectQuery;
};
struct ZR_API_parents_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_object_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_StringArray selector;
};
struct ZR_API_object_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_move_In {
  ZR_API_String object;
  ZR_API_String source;
  ZR_API_String destination;
};
struct ZR_API_move_Out {
  ZR_API_Error error;
};
struct ZR_API_link_In {
  ZR_API_String object;
  ZR_API_String destination;
};
struct ZR_API_link_Out {
  ZR_API_Error error;
};
struct ZR_API_copy_In {
  ZR_API_String object;
  ZR_API_String destination;
  ZR_API_StringArray selector;
};
struct ZR_API_copy_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_remove_In {
  ZR_API_String object;
  ZR_API_String parent;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_remove_Out {
  ZR_API_Error error;
};
struct ZR_API_srcAnchors_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_srcAnchors_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_dstAnchors_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  ZR_API_String objectQuery;
};
struct ZR_API_dstAnchors_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
// replace: unless the parameter "strictreplace" is "false", attributes is
// the object's whole new attribute set: what it lacks is removed, and a
// document's "DocumentType" (which never changes) must be among them, or
// the replace is refused (reason 58). The object as object() reads it is
// such a set; change it and give it back. For a document under version
// control the change goes to its working version (options bit 1 checks it
// out first, bit 2 checks it in after); its "Name" may stay in the set, as
// names stay with the document.
struct ZR_API_replace_In {
  ZR_API_String object;
  ZR_API_Object attributes;
  ZR_API_Content content;
  ZR_API_Object parameters;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_replace_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_insert_In {
  ZR_API_Object object;
  ZR_API_Content content;
  ZR_API_Object parameters;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_insert_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_insertDocument_In {
  ZR_API_Object object;
  ZR_API_String parent;
  ZR_API_Content content;
  ZR_API_Object parameters;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_insertDocument_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_insertCollection_In {
  ZR_API_Object object;
  ZR_API_String parent;
  ZR_API_Object parameters;
  ZR_API_StringArray selector;
};
struct ZR_API_insertCollection_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_insertAnchor_In {
  ZR_API_Object object;
  ZR_API_Object parameters;
  ZR_API_String document;
  ZR_API_String destination;
  ZR_API_String hint;
  ZR_API_StringArray selector;
};
struct ZR_API_insertAnchor_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_content_In {
  ZR_API_String object;
  ZR_API_Object parameters;
  int32_t options = 0;
};
struct ZR_API_content_Out {
  ZR_API_Error error;
  ZR_API_Content content;
};
struct ZR_API_lock_In {
  ZR_API_String object;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_lock_Out {
  ZR_API_Error error;
};
struct ZR_API_unlock_In {
  ZR_API_String object;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_unlock_Out {
  ZR_API_Error error;
};
struct ZR_API_checkIn_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_String comment;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_checkIn_Out {
  ZR_API_Error error;
};
struct ZR_API_checkOut_In {
  ZR_API_String object;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_checkOut_Out {
  ZR_API_Error error;
};
struct ZR_API_revert_In {
  ZR_API_String object;
  ZR_API_String version;
  int32_t options = 0;
  ZR_API_String objectQuery;
};
struct ZR_API_revert_Out {
  ZR_API_Error error;
};
struct ZR_API_history_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  ZR_API_String objectQuery;
};
struct ZR_API_history_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_linkVersion_In {
  ZR_API_String object;
  ZR_API_String destination;
  ZR_API_String version;
};
struct ZR_API_linkVersion_Out {
  ZR_API_Error error;
};
struct ZR_API_insertVersion_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_Object attributes;
  ZR_API_Content content;
  ZR_API_Object parameters;
  ZR_API_String comment;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_insertVersion_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_replaceVersion_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_Object attributes;
  ZR_API_Content content;
  ZR_API_Object parameters;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_replaceVersion_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_removeVersion_In {
  ZR_API_String object;
  ZR_API_String version;
  int32_t options = 0;
};
struct ZR_API_removeVersion_Out {
  ZR_API_Error error;
};
struct ZR_API_freeVersion_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_StringArray selector;
};
struct ZR_API_freeVersion_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_configurationHistory_In {
  ZR_API_String object;
};
struct ZR_API_configurationHistory_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray configurations;
};
struct ZR_API_saveConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_String comment;
  ZR_API_StringArray selector;
  int32_t options = 0;
};
struct ZR_API_saveConfiguration_Out {
  ZR_API_Error error;
  ZR_API_Object object;
  ZR_API_String progress;
};
struct ZR_API_restoreConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
  int32_t options = 0;
};
struct ZR_API_restoreConfiguration_Out {
  ZR_API_Error error;
  ZR_API_String progress;
};
struct ZR_API_loadConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
  int32_t options = 0;
};
struct ZR_API_loadConfiguration_Out {
  ZR_API_Error error;
  ZR_API_String progress;
};
struct ZR_API_removeConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
};
struct ZR_API_removeConfiguration_Out {
  ZR_API_Error error;
};
struct ZR_API_find_In {
  ZR_API_StringArray scope;
  ZR_API_String keyQuery;
  ZR_API_String fullTextQuery;
  ZR_API_String objectQuery;
  ZR_API_StringArray languages;
  ZR_API_StringArray selector;
  int32_t startIndex = 0;
  int32_t pageSize = 0;
  int32_t countLimit = 0;
};
struct ZR_API_find_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
  int32_t startIndex = 0;
  bool more = false;
  int32_t total = 0;
};
struct ZR_API_info_Out {
  ZR_API_Error error;
  ZR_API_StringArray languages;
  ZR_API_Object typeInfo;
  ZR_API_StringArray customIdx;
  ZR_API_StringArray systemIdx;
};
struct ZR_API_serverStat_In {
  ZR_API_StringArray selector;
};
struct ZR_API_serverStat_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_cacheStat_In {
  ZR_API_StringArray selector;
};
struct ZR_API_cacheStat_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_databaseStat_In {
  ZR_API_StringArray selector;
};
struct ZR_API_databaseStat_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_fulltextStat_In {
  ZR_API_StringArray selector;
};
struct ZR_API_fulltextStat_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_who_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_dstOfSrc_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
};
struct ZR_API_dstOfSrc_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_srcsOfDst_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
  ZR_API_String objectQuery;
};
struct ZR_API_srcsOfDst_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray objects;
};
struct ZR_API_docOfAnchor_In {
  ZR_API_String object;
  ZR_API_StringArray selector;
};
struct ZR_API_docOfAnchor_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZR_API_startProgress_Out {
  ZR_API_Error error;
  ZR_API_String progress;
};
struct ZR_API_endProgress_In {
  ZR_API_String progress;
};
struct ZR_API_endProgress_Out {
  ZR_API_Error error;
};
struct ZR_API_setProgress_In {
  ZR_API_String progress;
  ZR_API_Object object;
  ZR_API_Error messages;
  ZR_API_Error errors;
};
struct ZR_API_setProgress_Out {
  ZR_API_Error error;
};
struct ZR_API_getProgress_In {
  ZR_API_String progress;
};
struct ZR_API_getProgress_Out {
  ZR_API_Error error;
  ZR_API_Object object;
  ZR_API_Error messages;
};
struct ZR_API_zrdap_In {
  ZR_API_Content request;
};
struct ZR_API_zrdap_Out {
  ZR_API_Error error;
  ZR_API_Content response;
};
struct ZR_API_clone_In {
  ZR_API_String user;
};
struct ZR_API_clone_Out {
  ZR_API_Error error;
  ZR_API* api = nullptr;  // owned by the caller; null on failure
};
struct ZR_API_insertConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
  ZR_API_String comment;
};
struct ZR_API_insertConfiguration_Out {
  ZR_API_Error error;
  ZR_API_String configuration;
};
struct ZR_API_deleteConfiguration_In {
  ZR_API_String object;
  ZR_API_String version;
};
struct ZR_API_deleteConfiguration_Out {
  ZR_API_Error error;
  ZR_API_String configuration;
};

class ZR_API {
 public:
  static constexpr int32_t kBadWhatString = 76;

  ZR_API() {}
  ZR_API(const ZR_API&) = delete;
  ZR_API& operator=(const ZR_API&) = delete;

  virtual ZR_API_identify_Out identify(const ZR_API_identify_In& in) = 0;
  virtual ZR_API_user_Out user(const ZR_API_user_In& in) = 0;
  virtual ZR_API_children_Out children(const ZR_API_children_In& in) = 0;
  virtual ZR_API_parents_Out parents(const ZR_API_parents_In& in) = 0;
  virtual ZR_API_object_Out object(const ZR_API_object_In& in) = 0;
  virtual ZR_API_move_Out move(const ZR_API_move_In& in) = 0;
  virtual ZR_API_link_Out link(const ZR_API_link_In& in) = 0;
  virtual ZR_API_copy_Out copy(const ZR_API_copy_In& in) = 0;
  virtual ZR_API_remove_Out remove(const ZR_API_remove_In& in) = 0;
  virtual ZR_API_srcAnchors_Out srcAnchors(const ZR_API_srcAnchors_In& in) = 0;
  virtual ZR_API_dstAnchors_Out dstAnchors(const ZR_API_dstAnchors_In& in) = 0;
  virtual ZR_API_replace_Out replace(const ZR_API_replace_In& in) = 0;
  virtual ZR_API_insert_Out insert(const ZR_API_insert_In& in) = 0;
  virtual ZR_API_insertDocument_Out insertDocument(const ZR_API_insertDocument_In& in);
  virtual ZR_API_insertCollection_Out insertCollection(const ZR_API_insertCollection_In& in);
  virtual ZR_API_insertAnchor_Out insertAnchor(const ZR_API_insertAnchor_In& in);
  virtual ZR_API_content_Out content(const ZR_API_content_In& in) = 0;
  virtual ZR_API_lock_Out lock(const ZR_API_lock_In& in) = 0;
  virtual ZR_API_unlock_Out unlock(const ZR_API_unlock_In& in) = 0;
  virtual ZR_API_checkIn_Out checkIn(const ZR_API_checkIn_In& in) = 0;
  virtual ZR_API_checkOut_Out checkOut(const ZR_API_checkOut_In& in) = 0;
  virtual ZR_API_revert_Out revert(const ZR_API_revert_In& in) = 0;
  virtual ZR_API_history_Out history(const ZR_API_history_In& in) = 0;
  virtual ZR_API_linkVersion_Out linkVersion(const ZR_API_linkVersion_In& in) = 0;
  virtual ZR_API_insertVersion_Out insertVersion(const ZR_API_insertVersion_In& in) = 0;
  virtual ZR_API_replaceVersion_Out replaceVersion(const ZR_API_replaceVersion_In& in) = 0;
  virtual ZR_API_removeVersion_Out removeVersion(const ZR_API_removeVersion_In& in) = 0;
  virtual ZR_API_freeVersion_Out freeVersion(const ZR_API_freeVersion_In& in) = 0;
  virtual ZR_API_configurationHistory_Out configurationHistory(
      const ZR_API_configurationHistory_In& in) = 0;
  virtual ZR_API_saveConfiguration_Out saveConfiguration(const ZR_API_saveConfiguration_In& in) = 0;
  virtual ZR_API_restoreConfiguration_Out restoreConfiguration(
      const ZR_API_restoreConfiguration_In& in) = 0;
  virtual ZR_API_loadConfiguration_Out loadConfiguration(const ZR_API_loadConfiguration_In& in) = 0;
  virtual ZR_API_removeConfiguration_Out removeConfiguration(
      const ZR_API_removeConfiguration_In& in) = 0;
  virtual ZR_API_find_Out find(const ZR_API_find_In& in) = 0;
  virtual ZR_API_info_Out info() = 0;
  virtual ZR_API_serverStat_Out serverStat(const ZR_API_serverStat_In& in) = 0;
  virtual ZR_API_cacheStat_Out cacheStat(const ZR_API_cacheStat_In& in) = 0;
  virtual ZR_API_databaseStat_Out databaseStat(const ZR_API_databaseStat_In& in) = 0;
  virtual ZR_API_fulltextStat_Out fulltextStat(const ZR_API_fulltextStat_In& in) = 0;
  virtual ZR_API_who_Out who() = 0;
  virtual ZR_API_dstOfSrc_Out dstOfSrc(const ZR_API_dstOfSrc_In& in) = 0;
  virtual ZR_API_srcsOfDst_Out srcsOfDst(const ZR_API_srcsOfDst_In& in) = 0;
  virtual ZR_API_docOfAnchor_Out docOfAnchor(const ZR_API_docOfAnchor_In& in) = 0;
  virtual ZR_API_startProgress_Out startProgress() = 0;
  virtual ZR_API_endProgress_Out endProgress(const ZR_API_endProgress_In& in) = 0;
  virtual ZR_API_setProgress_Out setProgress(const ZR_API_setProgress_In& in) = 0;
  virtual ZR_API_getProgress_Out getProgress(const ZR_API_getProgress_In& in) = 0;
  virtual ZR_API_zrdap_Out zrdap(const ZR_API_zrdap_In& in) = 0;
  virtual ~ZR_API();
  // Fatal assertion here; see above.
  virtual ZR_API_clone_Out clone(const ZR_API_clone_In& in);

  static ZR_API_init_Out init(const ZR_API_init_In& in);
  // A connection to the session server at host (a name or a dotted
  // address) and port, opened at once; the caller owns it. Never null: a
  // connection that could not be opened answers every operation (but
  // clone) with its stored interface error (source 1, the stub's code),
  // sending nothing.
  static std::unique_ptr<ZR_API> connect(const ZR_API_String& host, int32_t port);
  // The client what-string: the one the last init accepted, else the
  // library's own.
  static const RString& whatString();
};

#endif
