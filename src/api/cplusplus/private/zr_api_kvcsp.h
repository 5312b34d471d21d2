// ZR_API_KVCSP: the client API over the client protocol, against a session
// server; ZR_API_KVServer: its subclass for the server's own jobs, with the
// configuration entry requests.
//
// The constructor opens the connection at once (ZR_Server). A connection
// that fails to open stores one interface error (source 1, the stub's code)
// and every operation but clone returns exactly those reasons, sending
// nothing. Then an operation with an options word refuses the bits above
// its allowed ones (check_bits, reason 85 each) before it does anything. A
// stub request that fails adds the interface error with the stub's code as
// the last reason, and the other Out fields stay empty.
//
// identify sends nothing when the connection is already identified as the
// user (the stub's identity is the name, or the name and "(system)"); an
// empty password is sent as KvStub::kNoPassword, so the stub never prompts;
// an identity afterwards that is neither form answers reason 18. user reads
// the user's object; without a user object id at the stub it answers an
// object holding only "UName" and warning 29; a system user's object gains
// "ZR_IsSystem=true".
//
// children lists a collection's members in read order (no parameters: one
// reason 86 per key; reason 9 for no document, 10 for no collection). A
// server pool ("CollectionType=ServColl") stands for object 2 on the server
// whose dotted address its "UServer" holds (reason 7 without one or for a
// host name). Below protocol 730, and for a remote collection ("GOid"
// starting "0xff"), the ids come from KvStub::children; from 730 from
// KvStub::retrieveChildren, whose records also name the children linked as
// a version, which gain "ZR_LinkedVersion". parents lists the collections
// of a document (reason 9 for no document, 7 without "ObjectID"). Both
// store their sort settings in the array: the server's type table
// (explicit), the collection's "SortOrder" (explicit) or "#T" (default);
// they do not sort. object reads one object with the version selection;
// warnings of the lookup are not returned by parents and object.
//
// ZR_API_KVServer::insertConfiguration and deleteConfiguration send the
// configuration entry requests for an object and a version ("major.minor",
// empty for 0.0) and answer the entry's id as "0x" and eight lower-case hex
// digits.
//
// move, link, copy and remove change memberships (requests 22, 23, 58 and
// RecursiveModDel's); remove reports what the recursive delete recorded in
// the process's ErrorCollector, which it clears before and after.
// configurationHistory, saveConfiguration, restoreConfiguration,
// loadConfiguration and removeConfiguration: requests 72, 76, 78, 77, 71;
// options bit 0 asks for a job in the background, answered by its progress
// entry's id.
//
// startProgress, endProgress, setProgress and getProgress keep progress
// entries on the server (requests 86 to 89); their text is progress.h's.
//
// Operations whose work is not built yet answer the stored error, their
// option check, and otherwise the interface error 37 (not implemented),
// sending nothing.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_ZR_API_KVCSP_H
#define ZR_API_CPLUSPLUS_PRIVATE_ZR_API_KVCSP_H

#include <cstdint>

#include "api/cplusplus/public/zr_api.h"

class ErrorPrivate;
class ZR_Server;

// One reason 85 (source 50001, xpos the bit) per set bit of word above
// highest, the highest allowed bit given by its value (0: every bit
// refused). highest must be 0 or a power of two (fatal assertion).
ErrorPrivate check_bits(uint32_t word, uint32_t highest);

class ZR_API_KVCSP : public ZR_API {
 public:
  ZR_API_KVCSP(ZR_API_String host, int port);
  ~ZR_API_KVCSP() override;

  ZR_API_identify_Out identify(const ZR_API_identify_In& in) override;
  ZR_API_user_Out user(const ZR_API_user_In& in) override;
  ZR_API_children_Out children(const ZR_API_children_In& in) override;
  ZR_API_parents_Out parents(const ZR_API_parents_In& in) override;
  ZR_API_object_Out object(const ZR_API_object_In& in) override;
  ZR_API_move_Out move(const ZR_API_move_In& in) override;
  ZR_API_link_Out link(const ZR_API_link_In& in) override;
  ZR_API_copy_Out copy(const ZR_API_copy_In& in) override;
  ZR_API_remove_Out remove(const ZR_API_remove_In& in) override;
  ZR_API_srcAnchors_Out srcAnchors(const ZR_API_srcAnchors_In& in) override;
  ZR_API_dstAnchors_Out dstAnchors(const ZR_API_dstAnchors_In& in) override;
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override;
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override;
  ZR_API_content_Out content(const ZR_API_content_In& in) override;
  ZR_API_lock_Out lock(const ZR_API_lock_In& in) override;
  ZR_API_unlock_Out unlock(const ZR_API_unlock_In& in) override;
  ZR_API_checkIn_Out checkIn(const ZR_API_checkIn_In& in) override;
  ZR_API_checkOut_Out checkOut(const ZR_API_checkOut_In& in) override;
  ZR_API_revert_Out revert(const ZR_API_revert_In& in) override;
  ZR_API_history_Out history(const ZR_API_history_In& in) override;
  ZR_API_linkVersion_Out linkVersion(const ZR_API_linkVersion_In& in) override;
  ZR_API_insertVersion_Out insertVersion(const ZR_API_insertVersion_In& in) override;
  ZR_API_replaceVersion_Out replaceVersion(const ZR_API_replaceVersion_In& in) override;
  ZR_API_removeVersion_Out removeVersion(const ZR_API_removeVersion_In& in) override;
  ZR_API_freeVersion_Out freeVersion(const ZR_API_freeVersion_In& in) override;
  ZR_API_configurationHistory_Out configurationHistory(
      const ZR_API_configurationHistory_In& in) override;
  ZR_API_saveConfiguration_Out saveConfiguration(const ZR_API_saveConfiguration_In& in) override;
  ZR_API_restoreConfiguration_Out restoreConfiguration(
      const ZR_API_restoreConfiguration_In& in) override;
  ZR_API_loadConfiguration_Out loadConfiguration(const ZR_API_loadConfiguration_In& in) override;
  ZR_API_removeConfiguration_Out removeConfiguration(
      const ZR_API_removeConfiguration_In& in) override;
  ZR_API_find_Out find(const ZR_API_find_In& in) override;
  ZR_API_info_Out info() override;
  ZR_API_serverStat_Out serverStat(const ZR_API_serverStat_In& in) override;
  ZR_API_cacheStat_Out cacheStat(const ZR_API_cacheStat_In& in) override;
  ZR_API_databaseStat_Out databaseStat(const ZR_API_databaseStat_In& in) override;
  ZR_API_fulltextStat_Out fulltextStat(const ZR_API_fulltextStat_In& in) override;
  ZR_API_who_Out who() override;
  ZR_API_dstOfSrc_Out dstOfSrc(const ZR_API_dstOfSrc_In& in) override;
  ZR_API_srcsOfDst_Out srcsOfDst(const ZR_API_srcsOfDst_In& in) override;
  ZR_API_docOfAnchor_Out docOfAnchor(const ZR_API_docOfAnchor_In& in) override;
  ZR_API_startProgress_Out startProgress() override;
  ZR_API_endProgress_Out endProgress(const ZR_API_endProgress_In& in) override;
  ZR_API_setProgress_Out setProgress(const ZR_API_setProgress_In& in) override;
  ZR_API_getProgress_Out getProgress(const ZR_API_getProgress_In& in) override;
  ZR_API_zrdap_Out zrdap(const ZR_API_zrdap_In& in) override;
  ZR_API_clone_Out clone(const ZR_API_clone_In& in) override;

  // For the implementation and its tests: the connection (null only for an
  // object made without one).
  ZR_Server* server_() const { return server_ptr_; }

 protected:
  // No connection yet (clone makes its own).
  struct NoConnection {};
  explicit ZR_API_KVCSP(NoConnection) : server_ptr_(nullptr) {}

 private:
  ZR_Server* server_ptr_;
};

class ZR_API_KVServer : public ZR_API_KVCSP {
 public:
  ZR_API_KVServer(ZR_API_String host, int port);
  ~ZR_API_KVServer() override;

  virtual ZR_API_insertConfiguration_Out insertConfiguration(
      const ZR_API_insertConfiguration_In& in);
  virtual ZR_API_deleteConfiguration_Out deleteConfiguration(
      const ZR_API_deleteConfiguration_In& in);
};

#endif
