// ZRXDirectAccess: single objects and facts read out of an exchange file
// without parsing the whole file.
//
// The trailer is found from the last 256 bytes of the file: the number
// between the first "<CR_OFFSET>" and the following "</CR_OFFSET>" (blanks,
// tabs, line feeds and carriage returns stripped; exactly 8 hex digits, not
// 0) is the offset of CROSS_REFERENCES, whose REFERENCE elements name the
// trailer indexes. An index is a binary search tree of node lines, searched
// from its root one line (one 256-byte read) per level. An object scan then
// runs a fresh ZRXParser from the offset found, in pieces of 4096 bytes,
// with one callback of zrxdirectcallbacks.h, until that callback stops it.
// The indexes used: "GOID_OFFSET_INDEX" (object element offsets),
// "GOID_CONTENT_INDEX" (offsets of CONTENT texts), "NAME_GOID_INDEX".
//
// Every operation takes the file name as the caller gives it to the
// manager's getFile (a configuration file manager puts its directory in
// front), opens it through the manager, reads what it needs and forgets
// it; files stay open in the manager. The object stays stateless between
// calls.
//
// Damaged files. A damaged trailer (no CR_OFFSET in the last 256 bytes, a
// number that does not read, 0, a file shorter than 256 bytes), a missing
// reference or a node line that does not read gives "not found". An index
// search never loops: it visits each node line at most once and at most as
// many lines as the index can hold (its size divided by the shortest line
// it can have), and a child offset outside the index ends it; the key then
// counts as not found. A parse error in an object scan fails the operation.
//
// A file that cannot be opened (also: no manager at all) makes
// objectOffset, contentOffset, getObjectByName and the per-object
// operations write "ERROR: no configuration file '<name>'" to standard error
// (the session's log); countObjects, initContents and initContentsArray
// fail silently; getContent fails with the message of contentOffset.
//
// Decisions where the format leaves a choice: of two references with the
// same name the first in the file is used; initContentsArray skips a node
// line that does not read; countObjects gives 0 objects for a file without
// GOID_OFFSET_INDEX or with an index without node lines (and never fewer
// than 0). Values come out as the file holds them (escapes included), and
// names are looked up by their escaped form.
//
// The one trace topic is "DEB_ZRX_CORE". Single-threaded.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTACCESS_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTACCESS_H

#include <cstdint>
#include <map>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxdirectcallbacks.h"
#include "common/exchange/utils/zrxdirectcontent.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxvalues.h"
#include "common/kestova/goid.h"
#include "common/utils/str.h"

// One node line of a GOid index: key, value (a file offset), the offsets
// of the children's lines (0 for none), where it was read and from where
// the search came (0 for the root).
class ZRXGOidIndexNode {
 public:
  typedef ZRXUL64 Key;
  // The shortest line such an index holds, newline included.
  static const uint32_t kShortestLine = 45;

  ZRXGOidIndexNode() : value(0), left(0), right(0), offset(0), parent(0) {}
  virtual ~ZRXGOidIndexNode() {}
  // "key value left right" split at single blanks (one leading blank
  // skipped); missing tokens stay 0. False for a token that does not
  // read or a fifth token.
  bool parse(const RString& line);
  // -1, 0, 1 as key is below, equal to or above this node's key.
  int32_t compare(const Key& key) const { return key < this->key ? -1 : key == this->key ? 0 : 1; }

  ZRXUL64 key;
  uint32_t value;
  uint32_t left;
  uint32_t right;
  uint32_t offset;
  uint32_t parent;
};

// One node line of a string index: the key as written (escaped), the value
// a global id in the exchange form.
class ZRXStringIndexNode {
 public:
  typedef RString Key;
  // A one-character key, a global id and two offsets, with their blanks.
  static const uint32_t kShortestLine = 38;

  ZRXStringIndexNode() : left(0), right(0), offset(0), parent(0) {}
  virtual ~ZRXStringIndexNode() {}
  bool parse(const RString& line);
  int32_t compare(const Key& key) const { return key < this->key ? -1 : key == this->key ? 0 : 1; }

  RString key;
  ZRXUL64 value;
  uint32_t left;
  uint32_t right;
  uint32_t offset;
  uint32_t parent;
};

// Searches one index of an open file for a key, from the root of its
// reference; one reader per search. Nodes read are cached (and owned) until
// the reader is destroyed.
template <class Node>
class ZRXIndexReader {
 public:
  ZRXIndexReader(ZRXInputFile* file, const ZRXCrossReference& reference)
      : file_(file),
        indexOffset_(reference.indexOffset()),
        rootOffset_(reference.rootOffset()),
        indexSize_(reference.indexSize()) {}
  virtual ~ZRXIndexReader();
  ZRXIndexReader(const ZRXIndexReader&) = delete;
  ZRXIndexReader& operator=(const ZRXIndexReader&) = delete;

  // The node of key; null when the key is not in the index or the search
  // met a damaged line, a child outside the index or a line seen before.
  Node* find(const typename Node::Key& key);
  // The node line at offset (from the cache when it was read before);
  // null when it cannot be read.
  Node* readNode(uint32_t offset, uint32_t parent);
  // How many node lines were read from the file.
  int32_t linesRead() const { return static_cast<int32_t>(cache_.size()); }

 private:
  bool inside_(uint32_t offset) const {
    return offset >= indexOffset_ && offset - indexOffset_ < indexSize_;
  }

  ZRXInputFile* file_;
  uint32_t indexOffset_;
  uint32_t rootOffset_;
  uint32_t indexSize_;
  std::map<uint32_t, Node*> cache_;
};

typedef ZRXIndexReader<ZRXGOidIndexNode> ZRXGOidIndexReader;
typedef ZRXIndexReader<ZRXStringIndexNode> ZRXStringIndexReader;

class ZRXDirectAccess {
 public:
  // files opens the files by name; not owned; null means no file opens.
  explicit ZRXDirectAccess(ZRXInputFileManager* files) : files_(files) {}
  virtual ~ZRXDirectAccess() {}
  ZRXDirectAccess(const ZRXDirectAccess&) = delete;
  ZRXDirectAccess& operator=(const ZRXDirectAccess&) = delete;

  // The users and groups (AUTH_OBJECT elements before the outline) and the
  // other objects of GOID_OFFSET_INDEX (its node lines less the users and
  // groups). Both 0 first; false when the file does not open, its head
  // does not parse or its trailer cannot be read.
  bool countObjects(const RString& file, uint32_t& authObjects, uint32_t& objects);
  // Fills contents from the file's CONTENTS element (ZRXContentsCallback).
  // False when the file does not open or its head does not parse (what was
  // stored stays).
  bool initContents(const RString& file, ZRXContents& contents);
  // Inserts every key of GOID_OFFSET_INDEX into array, reading the node
  // lines in blocks of at most 100. True also without the index; false when
  // the file or its trailer cannot be read, or a block cannot be read.
  bool initContentsArray(const RString& file, GOidArray& array);

  // The offset of the element of the object holding the version id (its
  // OBJECT, for a collection its CONTAINER); 0 when not found.
  uint32_t objectOffset(const RString& file, const GOid& id);
  // The offset of the first character of the version's CONTENT text; 0
  // when not found.
  uint32_t contentOffset(const RString& file, const GOid& id);

  // The object holding the version id, all its versions; null when not
  // found or its element does not parse.
  Ref<ZRXObject> retrieveObject(const RString& file, const GOid& id);
  // The list of the version id; out is replaced by it. False (out
  // untouched) when the object is not found or its element does not parse;
  // true with an empty list when the object lacks the version.
  bool getParents(const RString& file, const GOid& id, GOidVector& out);
  bool getChildContainers(const RString& file, const GOid& id, GOidVector& out);
  bool getChildDocuments(const RString& file, const GOid& id, GOidVector& out);
  bool getAnchors(const RString& file, const GOid& id, GOidVector& out);
  // query is "Name=" and the name as the file holds it (escaped). Appends
  // the global id of that name to out when it is indexed. False for any
  // other query (nothing read) or an unreadable file or trailer; true
  // without NAME_GOID_INDEX and when the name is not there.
  bool getObjectByName(const RString& file, const RString& query, GOidVector& out);
  // Hands the decoded content of the version id to receiver (may be null).
  // True when the scan stopped (also when the object lacks the version:
  // nothing passed on); false when not found, the element does not parse
  // or the file ends first.
  bool retrieveContent(const RString& file, const GOid& id, ZRXContentReceiver* receiver);
  // A reader of the version's content over the open file; null when the
  // version has no indexed content or the file does not open.
  Ref<ZRXDirectContent> getContent(const RString& file, const GOid& id);

  // Removes blanks, tabs, line feeds and carriage returns from both ends.
  static void strip(RString& text);

 private:
  enum ScanEnd { kStopped, kEndOfFile, kFailed };

  // The open file, or null (with the message when report is set).
  ZRXInputFile* open_(const RString& file, bool report);
  ScanEnd scan_(ZRXInputFile* file, uint32_t offset, const ZRXCallbackPtr& callback);
  // The references of the trailer; null when they cannot be read.
  Ref<ZRXCrossReferencesCallback> crossReferences_(ZRXInputFile* file);
  uint32_t goidIndexValue_(const RString& file, const char* index, const GOid& id);
  // The start tag line's and the first node line's lengths of an index.
  bool indexLines_(ZRXInputFile* file, const ZRXCrossReference& reference, uint32_t& first,
                   uint32_t& line);
  // Scans the object of id with callback: kFailed also when not found.
  ScanEnd objectScan_(const RString& file, const GOid& id, const ZRXCallbackPtr& callback);
  bool list_(const RString& file, const GOid& id, const Ref<ZRXListCallback>& callback,
             GOidVector& out);

  ZRXInputFileManager* files_;
};

#endif
