// The database protocol between a session and lumastore: request codes,
// the argument layout of every request, and the decoding of every reply
// form. The one home of these layouts: the session's DBStub writes its
// requests and its Reader decodes replies through this unit only, and the
// database server's front end is meant to take its side of the same
// layouts from here. The unit depends on the foundation, dispatch and
// common libraries and on common/server (the value stream operators) only.
//
// Framing is the request streams' (rpcstream.h). A request header carries
// the sender's protocol version in its reference and the code as its
// request number; a reply carries the same code and the server's version.
// Argument types, written as the value streams write numbers and strings:
//   u  unsigned 32-bit number (ids, versions, modes)
//   i  signed 32-bit number (flags, kinds, counts)
//   s  text: its bytes up to the first NUL, then a NUL
//   c  counted text: the number of bytes of the following s field, its
//      NUL included (u), then the text (s)
//   a  id array: the number of ids (i), then each id (u), ascending
// Reply fields are i (ids among them: written by the server as signed
// fields, read here as either decimal form), u and s (always last).
//
// Reply forms, by code (dbReplyForm); "records" is: count; when not 0,
// count ids, count lengths, then the records one after another as one text.
//   links              count; count times link id, source, destination, one
//                      integer
//   id                 id
//   object             header version <= 706: flag u, record s when flag
//                      != 0; above: error, record s when error is 0
//   error+record/text  error; when 0 the text s
//   records            as above
//   error+records      error; when 0 records
//   error+id+records   error; when 0 id, then records
//   error+lengths+text error; when 0 count, and when count != 0 count
//                      lengths, then the text s
//   ids, id array      count; count ids
//   children           header version > 714: error; then count; count ids
//   error+ids          error; count; count ids
//   error+count+ids    error; count; when error is 0 count ids
//   error+id           error; when 0 id
//   error              error
//   error+vector       error; count; count ids (in the order sent)
//   query              header version > 701: flag u (older: none, flag 1);
//                      count; count ids; header version > 708 and bytes
//                      left: text s
//   identify           text s
//   command            when the reply has bytes: text s
//   message (code 23)  when the reply has bytes: text s
//
// The server's side: dbReadRequest decodes a request's arguments by the
// same table, and dbWriteReply writes a reply in the newest forms (header
// version 740) from the same DbReply fields that dbReadReply fills, so the
// two sides cannot drift apart. Every reply field except the flag of the
// query form is signed: ids at or above 0x80000000 go out as negative
// numbers. A reply with error not 0 carries what its form keeps after the
// error (the children, error+ids, error+count+ids and error+vector forms
// still carry a count, 0 when the lists are empty); a DbReply with only the
// error set is therefore the failure reply of every form with an error
// field, and an empty DbReply that of the count forms.
//
// The peer is not trusted. A reply is malformed, and dbReadReply fails the
// stream and answers false, when a field is missing or cut short, a count
// is negative or larger than the bytes left in the reply can hold (nothing
// is allocated for it then), a record length is negative or the lengths add
// up to more than the text, or the ids of a records form are not strictly
// ascending (they would no longer match the lengths one to one). Bytes left
// after the last field are ignored.
#ifndef ZR_COMMON_SERVER_DBPROTOCOL_H
#define ZR_COMMON_SERVER_DBPROTOCOL_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/Dispatch/rpcstream.h"
#include "common/kestova/objid.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"

// Request and reply codes; a reply has its request's code.
struct DbCode {
  enum : int32_t {
    GETLINKBYSRC = 0,
    GETLINKBYDST = 1,
    GETDOCBYANCHOR = 2,
    GETOBJECT = 3,
    GETOBJECTS = 4,
    GETANCHORS = 5,
    GETCHILDCOLL = 6,
    GETPARENTCOLL = 7,
    GETCHILDDOCCOLL = 8,
    GETPARENTDOCCOLL = 9,
    GETOBJBYQUERY = 10,
    SETVERBOSE = 11,
    INSDOC = 12,
    INSANCH = 13,
    INSLINK = 14,
    INSCOLL = 15,
    MVCPDOCSCOLL = 20,
    MVCPCOLLSCOLL = 21,
    IDENTIFY = 22,
    MESSAGE = 23,  // the version announcement and the server's messages
    COMMAND = 24,
    INCOLLECTIONS = 25,
    CHANGEOBJECT = 26,
    GETANDLOCK = 27,
    UNLOCK = 28,
    INSERT_OBJECT = 29,
    INCOLLSCLUSTER = 30,
    DELETEOBJECT = 34,
    CHK_REPL = 36,
    GETCHILDREN = 37,
    SETUSERLOCK = 38,
    RELEASEUSERLOCK = 39,
    GETOBJECTSTATS = 40,
    CHECKINVERSION = 41,
    CHECKOUTVERSION = 42,
    REVERTTOVERSION = 43,
    GETVERSION = 44,
    GETCOMMITTEDVERSION = 45,
    GETEXPERIMENTALVERSION = 46,
    GETVERSIONHISTORY = 47,
    GETACTUALVERSION = 48,
    DUPLICATE = 49,
    CHANGEOBJECT2 = 50,
    GETFINALVERSION = 51,
    COMMITVERSION = 52,
    USERINGROUPS = 53,
    ZR_LINKDOCUMENTVERSION = 54,
    ZR_CHECK_WRITE_ACCESS = 55,
    ZR_INSERT_VERSION = 56,
    ZR_DELETE_VERSION = 57,
    ZR_INSERT_CONFIGURATION = 61,
    ZR_DELETE_CONFIGURATION = 62,
    ZR_GET_CONFIGURATION_HISTORY = 63,
    ZR_CHANGE_VERSION = 65,
    ZR_RETRIEVE_OBJECT = 70,
    ZR_RETRIEVE_OBJECTS = 71,
    ZR_RETRIEVE_CHILDREN = 72,
    ZR_FREE_VERSION = 73,
    ZR_LOCK_VERSION = 74,
    ZR_UNLOCK_VERSION = 75,
    ZR_INSERT_VERSION_ANCHOR = 76,
    ZR_START_PROGRESS = 77,
    ZR_END_PROGRESS = 78,
    ZR_UPDATE_PROGRESS_STATUS = 79,
    ZR_GET_PROGRESS_STATUS = 80,
    ZR_PREPARE_OPEN_LINKS = 81,
    ZR_CLOSE_OPEN_LINKS = 82,
    ZR_GET_GROUPS_OF_USER = 84,
    ZR_COMPOSE_HINT = 85,
    ZR_SOURCES_OF_DESTINATION = 86,
    ZR_REMOVE_DESTINATIONS = 87,
    ZR_CHECK_UNLINK_ACCESS = 88,
  };
  // Codes 0 .. kCount-1 have a slot; the rest are skipped by readers.
  static constexpr int32_t kCount = 89;
};

// Protocol versions: what a session offers, and the last version of each
// older request or reply form.
struct DbVersion {
  static constexpr uint32_t kOffered = 740;
  static constexpr uint32_t kDeleteByChange = 1;       // deleteObject as CHANGEOBJECT
  static constexpr uint32_t kInCollectionsNoFlag = 4;  // INCOLLECTIONS without its flag
  static constexpr uint32_t kOldIdentify = 704;        // IDENTIFY without client and host
  static constexpr uint32_t kNoChkRepl = 705;          // no CHK_REPL
  static constexpr uint32_t kOldAnchor = 706;          // INSANCH without kind; old GETOBJECT
  static constexpr uint32_t kTwoStepChildren = 714;    // no GETCHILDREN; children without error
  static constexpr uint32_t kOneWayUnlock = 739;       // UNLOCK without reply
  static constexpr uint32_t kQueryNoFlag = 701;        // query reply without flag
  static constexpr uint32_t kQueryNoText = 708;        // query reply without text
};

enum class DbForm {
  kNone,  // no reply: one-way request, or no request of that code
  kLinks,
  kId,
  kObject,
  kErrorRecord,
  kErrorText,
  kRecords,
  kErrorRecords,
  kErrorIdRecords,
  kErrorLengthsText,
  kIds,
  kChildren,
  kErrorIds,
  kErrorCountIds,
  kErrorId,
  kError,
  kErrorVector,
  kIdArray,
  kQuery,
  kIdentify,
  kCommand,
  kMessage,
};

// The request name of a code ("GETOBJECT"), or null for a code without one.
const char* dbRequestName(int32_t code);
// The form of the replies of a code; kNone outside 0..88 and for the codes
// without a reply.
DbForm dbReplyForm(int32_t code);
// The argument types of a request at a protocol version ("u", "ia",
// "issss" ...); null for a code without a request.
const char* dbRequestArgs(int32_t code, uint32_t version);

// One request argument.
struct DbArg {
  static DbArg u(uint32_t v);
  static DbArg u(const ObjectID& id) { return u(id.value()); }
  static DbArg i(int32_t v);
  static DbArg s(const RString& text);
  static DbArg c(const RString& text);
  // The array is borrowed until the request is written.
  static DbArg a(const ObjIdArray& ids);

  char type;
  uint32_t number;
  RString text;
  const ObjIdArray* ids;
};

// Writes one request (header, then the arguments) and flushes it; answers
// whether the stream is still good. The arguments must match
// dbRequestArgs(code, version) (a fatal assertion otherwise).
bool dbWriteRequest(rpcstream& s, uint32_t version, int32_t code,
                    std::initializer_list<DbArg> args);

// One link record of a links reply, in reply order.
struct DbLink {
  DbLink() : value(0) {}
  ObjectID link;
  ObjectID source;
  ObjectID destination;
  int32_t value;
};
typedef RArray<DbLink> DbLinkList;
// Per-record lengths of a records reply, in arrival order.
typedef RArray<int32_t> DbLengths;

// The fields of one reply, as its form carries them; fields the form does
// not carry keep their initial values.
struct DbReply {
  DbReply() : error(0), flag(0), count(0), hasText(false) {}
  int32_t error;            // the error field
  uint32_t flag;            // object (old form) and query forms
  ObjectID id;              // id, error+id, error+id+records
  int32_t count;            // the entries of the list: links, records, lengths, ids held
  bool hasText;             // the s field was there
  RString text;             // record, text, the records' text, an answer, a message
  ObjIdArray ids;           // ascending, without repeats
  ObjectIDVector idVector;  // error+vector: as sent
  DbLengths lengths;
  DbLinkList links;
};

// Reads the fields of one reply of the given form right after its header h
// was read from s; false (and the stream failed) when the reply is
// malformed (see above).
bool dbReadReply(rpcstream& s, const RpcHdr& h, DbForm form, DbReply& out);

// One decoded request argument, owning its values.
struct DbInArg {
  DbInArg() : type(0), number(0) {}
  char type;
  uint32_t number;  // u and i (the bits of the signed value)
  RString text;     // s and c
  ObjIdArray ids;   // a: ascending, without repeats
};

// The arguments of one request, in order; the accessors assert the type.
struct DbRequest {
  DbRequest() : code(-1), version(0) {}
  int32_t code;
  uint32_t version;  // the sender's, from the header
  std::vector<DbInArg> args;

  uint32_t u(size_t k) const;
  int32_t i(size_t k) const;
  const RString& s(size_t k) const;  // s and c
  const ObjIdArray& a(size_t k) const;
};

// Reads the arguments of the request whose header h was just read, in
// their form at the version a server reads (kOffered). False, with the
// stream failed, when the code has no request or an argument is missing,
// cut short or inconsistent: a text without its NUL within the request, a
// counted text whose count is not its length plus the NUL, an id array
// whose count is negative or larger than the request's bytes can hold.
// Nothing is allocated from a count that the request cannot hold.
bool dbReadRequest(rpcstream& s, const RpcHdr& h, DbRequest& out);

// Writes one reply of the code's form (header: reference 740, the code;
// see above for the fields), flushes it and answers whether the stream is
// still good. The form must have a reply (a fatal assertion otherwise).
// For the records forms, ids must ascend and match lengths one to one
// (a fatal assertion otherwise).
bool dbWriteReply(rpcstream& s, int32_t code, const DbReply& r);

#endif
