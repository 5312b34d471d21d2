/*
 * Finds an exchange file's trailer, walks its binary-tree indexes one node line at a time, and
 * runs object scans with a fresh parser from the offsets found. A public operation goes through
 * open_ for the file, crossReferences_ for the trailer's references, an index reader for the
 * offset, and scan_ with a callback that collects the answer. Index readers own the nodes they
 * parse until they are destroyed, and the access object keeps nothing between calls. Every read
 * takes a signed 32-bit position, so offsets above INT32_MAX are refused before use.
 */
#include "common/exchange/utils/zrxdirectaccess.h"

#include <cstdio>
#include <set>

#include "common/exchange/utils/zrxparser.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"

namespace {

// kPiece is what the parser gets per scan round; kLineBlock also sizes the tail read for the
// trailer; kLinesPerRead caps one initContentsArray read.
const int32_t kPiece = 4096;
const int32_t kLineBlock = 256;  // a node line is read as the first line of these bytes
const uint32_t kLinesPerRead = 100;

// The tokens of a node line: split at single blanks, one leading blank
// skipped. False for a fifth token.
bool tokens(const RString& line, RString out[4], int32_t& n) {
  // Example: "k  v" gives "k", an empty token and "v", while "a b c d e" fails on reaching its
  // fifth token.
  n = 0;
  int32_t at = line.length() > 0 && line[0] == ' ' ? 1 : 0;
  // An empty line, or one that is only the leading blank, is zero tokens and still reads.
  if (at >= line.length()) return true;
  for (;;) {
    if (n == 4) return false;
    const int32_t blank = line.index(' ', at);
    const int32_t end = blank < 0 ? line.length() : blank;
    out[n++] = end > at ? line.substr(at, end - 1) : RString();
    if (blank < 0) return true;
    at = blank + 1;
  }
}

bool number(const RString* token, int32_t n, int32_t i, uint32_t& out) {
  // A token beyond those present counts as 0 and reads; a present one must parse as a 32-bit
  // number.
  out = 0;
  return i >= n || ZRXUL32::parse(token[i], out);
}

// The first line of text (before its line feed); false without a line feed
// after at least one character.
bool firstLine(const RString& text, RString& line) {
  const int32_t end = text.index('\n');
  // end < 1 covers both no line feed at all and a line feed as the first character, so an empty
  // first line fails too.
  if (end < 1) return false;
  line = text.substr(0, end - 1);
  return true;
}

}  // namespace

// Index nodes

bool ZRXGOidIndexNode::parse(const RString& line) {
  RString token[4];
  int32_t n = 0;
  if (!tokens(line, token, n)) return false;
  if (n >= 1 && !key.parse(token[0])) return false;
  return number(token, n, 1, value) && number(token, n, 2, left) && number(token, n, 3, right);
}

bool ZRXStringIndexNode::parse(const RString& line) {
  RString token[4];
  int32_t n = 0;
  if (!tokens(line, token, n)) return false;
  if (n >= 1) key = token[0];
  if (n >= 2 && !value.parse(token[1])) return false;
  return number(token, n, 2, left) && number(token, n, 3, right);
}

// Index readers

template <class Node>
ZRXIndexReader<Node>::~ZRXIndexReader() {
  for (auto& entry : cache_) delete entry.second;
}

template <class Node>
Node* ZRXIndexReader<Node>::readNode(uint32_t offset, uint32_t parent) {
  // A cached node keeps the parent of its first read; reaching the same offset from elsewhere
  // later does not change it.
  auto cached = cache_.find(offset);
  if (cached != cache_.end()) return cached->second;
  // The file is read at a signed 32-bit position, so larger offsets are refused rather than
  // wrapped.
  if (offset > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  int32_t position = static_cast<int32_t>(offset);
  RString text, line;
  if (!file_->read(position, text, kLineBlock) || !firstLine(text, line)) return nullptr;
  Node* node = new Node;
  if (!node->parse(line)) {
    delete node;
    return nullptr;
  }
  // Only a node that parsed is cached; an offset that failed is read again on the next request.
  node->offset = offset;
  node->parent = parent;
  cache_[offset] = node;
  return node;
}

template <class Node>
Node* ZRXIndexReader<Node>::find(const typename Node::Key& key) {
  // A sound tree never shows a line twice on one path, and a path is never
  // longer than the lines the index can hold.
  const uint32_t most = indexSize_ / Node::kShortestLine;
  std::set<uint32_t> seen;
  uint32_t offset = rootOffset_;
  uint32_t parent = 0;
  while (offset != 0) {
    if (!inside_(offset) || seen.size() >= most || !seen.insert(offset).second) return nullptr;
    Node* node = readNode(offset, parent);
    if (node == nullptr) return nullptr;
    const int32_t order = node->compare(key);
    if (order == 0) return node;
    parent = offset;
    offset = order < 0 ? node->left : node->right;
  }
  return nullptr;
}

// The template's members are defined only in this file, so these two node types are the only ones
// usable from elsewhere.
template class ZRXIndexReader<ZRXGOidIndexNode>;
template class ZRXIndexReader<ZRXStringIndexNode>;

// ZRXDirectAccess

void ZRXDirectAccess::strip(RString& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // to is inclusive, as substr expects: two blanks, eight digits and a line feed give from 2 and
  // to 9, the digits alone.
  int32_t from = 0, to = text.length() - 1;
  while (from <= to && blank(text[from])) ++from;
  while (to >= from && blank(text[to])) --to;
  if (from == 0 && to == text.length() - 1) return;
  text = from <= to ? text.substr(from, to) : RString();
}

ZRXInputFile* ZRXDirectAccess::open_(const RString& file, bool report) {
  ZRXInputFile* open = files_ != nullptr ? files_->getFile(file) : nullptr;
  if (open == nullptr && report) {
    std::fprintf(stderr, "ERROR: no configuration file '%s'\n", file.chars());
    std::fflush(stderr);
  }
  return open;
}

ZRXDirectAccess::ScanEnd ZRXDirectAccess::scan_(ZRXInputFile* file, uint32_t offset,
                                                const ZRXCallbackPtr& callback) {
  if (offset > static_cast<uint32_t>(INT32_MAX)) return kFailed;
  ZRXParser parser;
  parser.pushCallback(callback);
  int32_t position = static_cast<int32_t>(offset);
  RString buffer;
  // A parse call uses up its piece unless it stops or fails, so every round
  // reads a new piece; the end of what the file can deliver ends the scan.
  while (file->read(position, buffer, kPiece)) {
    const ZRXSequentialParserStatus status = parser.parse(buffer);
    if (status == ZRX_STOP) return kStopped;
    if (status == ZRX_ERROR) return kFailed;
  }
  return kEndOfFile;
}

Ref<ZRXCrossReferencesCallback> ZRXDirectAccess::crossReferences_(ZRXInputFile* file) {
  const int32_t size = file->size();
  if (size < kLineBlock) return Ref<ZRXCrossReferencesCallback>();
  int32_t position = size - kLineBlock;
  RString tail;
  if (!file->read(position, tail, kLineBlock)) return Ref<ZRXCrossReferencesCallback>();
  const int32_t open = tail.index("<CR_OFFSET>");  // just after the tag
  if (open < 0) return Ref<ZRXCrossReferencesCallback>();
  const int32_t close = tail.index("</CR_OFFSET>", open);  // just after the end tag
  if (close < 0) return Ref<ZRXCrossReferencesCallback>();
  const int32_t textEnd = close - 12;  // "</CR_OFFSET>" is 12 characters
  // Example: for a tail ending "<CR_OFFSET>0001f400</CR_OFFSET>", open is at the first digit and
  // textEnd at the "<" of the end tag, leaving the eight digits.
  RString text = textEnd > open ? tail.substr(open, textEnd - 1) : RString();
  strip(text);
  uint32_t offset = 0;
  if (!ZRXUL32::parse(text, offset) || offset == 0) return Ref<ZRXCrossReferencesCallback>();
  Ref<ZRXCrossReferencesCallback> references = new ZRXCrossReferencesCallback;
  // Only a parse error rejects the references; a scan that is stopped or reaches the end of the
  // file keeps what was collected.
  if (scan_(file, offset, references.ptr()) == kFailed) return Ref<ZRXCrossReferencesCallback>();
  return references;
}

uint32_t ZRXDirectAccess::goidIndexValue_(const RString& file, const char* index, const GOid& id) {
  ZRXInputFile* open = open_(file, true);
  // 0 means not found at every step, so a caller cannot tell a missing file from a missing key or
  // a damaged trailer.
  if (open == nullptr) return 0;
  Ref<ZRXCrossReferencesCallback> references = crossReferences_(open);
  ZRXCrossReference* reference = nullptr;
  if (!references.ok() || !references->getReference(index, reference)) return 0;
  ZRXGOidIndexReader reader(open, *reference);
  ZRXGOidIndexNode* node = reader.find(ZRXUL64(id.high, id.low));
  return node != nullptr ? node->value : 0;
}

uint32_t ZRXDirectAccess::objectOffset(const RString& file, const GOid& id) {
  return goidIndexValue_(file, "GOID_OFFSET_INDEX", id);
}

uint32_t ZRXDirectAccess::contentOffset(const RString& file, const GOid& id) {
  return goidIndexValue_(file, "GOID_CONTENT_INDEX", id);
}

bool ZRXDirectAccess::indexLines_(ZRXInputFile* file, const ZRXCrossReference& reference,
                                  uint32_t& first, uint32_t& line) {
  first = line = 0;
  if (reference.indexOffset() > static_cast<uint32_t>(INT32_MAX)) return false;
  int32_t position = static_cast<int32_t>(reference.indexOffset());
  RString text;
  if (!file->read(position, text, kLineBlock)) return false;
  // The first two lines that are not empty.
  int32_t at = 0;
  uint32_t lengths[2] = {0, 0};
  int32_t found = 0;
  // Empty lines are skipped, so a blank line before the first node does not shift the counts; the
  // lengths exclude the line feed.
  while (found < 2 && at < text.length()) {
    const int32_t end = text.index('\n', at);
    if (end < 0) break;
    if (end > at) lengths[found++] = static_cast<uint32_t>(end - at);
    at = end + 1;
  }
  // Both lines must end inside the 256 bytes read, or the layout of the index is unknown.
  if (found < 2) return false;
  first = lengths[0];
  line = lengths[1];
  return true;
}

bool ZRXDirectAccess::countObjects(const RString& file, uint32_t& authObjects, uint32_t& objects) {
  authObjects = objects = 0;
  ZRXInputFile* open = open_(file, false);
  if (open == nullptr) return false;
  Ref<ZRXCountObjectsCallback> counter = new ZRXCountObjectsCallback;
  if (scan_(open, 0, counter.ptr()) == kFailed) return false;
  // authObjects keeps the head scan's count even when the trailer read that follows fails and
  // false is returned.
  authObjects = counter->authObjects();
  Ref<ZRXCrossReferencesCallback> references = crossReferences_(open);
  if (!references.ok()) return false;
  ZRXCrossReference* reference = nullptr;
  uint32_t first = 0, line = 0;
  // A missing index, unreadable first lines or an index with no room for node lines leave objects
  // at 0 and still succeed.
  if (!references->getReference("GOID_OFFSET_INDEX", reference) ||
      !indexLines_(open, *reference, first, line) || reference->indexSize() <= first + 1)
    return true;
  const uint32_t lines = (reference->indexSize() - (first + 1)) / (line + 1);
  objects = lines > authObjects ? lines - authObjects : 0;
  return true;
}

bool ZRXDirectAccess::initContents(const RString& file, ZRXContents& contents) {
  ZRXInputFile* open = open_(file, false);
  if (open == nullptr) return false;
  return scan_(open, 0, new ZRXContentsCallback(&contents)) != kFailed;
}

bool ZRXDirectAccess::initContentsArray(const RString& file, GOidArray& array) {
  ZR_VERBOSE("DEB_ZRX_CORE", "ZRXDirectAccess::initContentsArray(" << file << ")");
  ZRXInputFile* open = open_(file, false);
  if (open == nullptr) return false;
  Ref<ZRXCrossReferencesCallback> references = crossReferences_(open);
  if (!references.ok()) return false;
  ZRXCrossReference* reference = nullptr;
  if (!references->getReference("GOID_OFFSET_INDEX", reference)) return true;
  uint32_t first = 0, line = 0;
  // An empty index is finished before its first lines are read; after that, unreadable first lines
  // fail, while an index with no room for node lines succeeds.
  if (reference->indexSize() == 0) return true;
  if (!indexLines_(open, *reference, first, line)) return false;
  if (reference->indexSize() <= first + 1) return true;
  const uint32_t lines = (reference->indexSize() - (first + 1)) / (line + 1);
  // Summed in 64 bits, so the INT32_MAX check sees the true offset rather than a wrapped one.
  const uint64_t start = static_cast<uint64_t>(reference->indexOffset()) + first + 1;
  if (start > static_cast<uint64_t>(INT32_MAX)) return false;
  int32_t position = static_cast<int32_t>(start);
  // Example: 250 node lines are read as blocks of 100, 100 and 50, each k * (line + 1) bytes from
  // where the last read left off.
  for (uint32_t taken = 0; taken < lines;) {
    const uint32_t k = lines - taken < kLinesPerRead ? lines - taken : kLinesPerRead;
    ZR_VERBOSE("DEB_ZRX_CORE",
               "ZRXDirectAccess::initContentsArray: " << k << " lines at " << position);
    RString block;
    if (!open->read(position, block, static_cast<int32_t>(k * (line + 1)))) return false;
    int32_t at = 0;
    for (uint32_t i = 0; i < k; ++i) {
      // The key is the first 17 characters of each line; a line too short for it or not holding an
      // id is skipped, not an error.
      ZRXUL64 key;
      if (at + ZRXUL64::kLength <= block.length() &&
          key.parse(block.substr(at, at + ZRXUL64::kLength - 1)))
        array.insert(GOid(key.low(), key.high()));
      const int32_t end = block.index('\n', at);
      if (end < 0) break;
      at = end + 1;
    }
    taken += k;
  }
  return true;
}

ZRXDirectAccess::ScanEnd ZRXDirectAccess::objectScan_(const RString& file, const GOid& id,
                                                      const ZRXCallbackPtr& callback) {
  // objectOffset already opens the file and reports a missing one, so the open that follows gets
  // the file the manager holds.
  const uint32_t offset = objectOffset(file, id);
  if (offset == 0) return kFailed;
  ZRXInputFile* open = open_(file, true);
  if (open == nullptr) return kFailed;
  return scan_(open, offset, callback);
}

Ref<ZRXObject> ZRXDirectAccess::retrieveObject(const RString& file, const GOid& id) {
  Ref<ZRXRetrieveObjectCallback> callback = new ZRXRetrieveObjectCallback(id);
  // A stopped scan and one that ran to the end of the file both hand back what the callback
  // collected.
  if (objectScan_(file, id, callback.ptr()) == kFailed) return Ref<ZRXObject>();
  return callback->getObject();
}

bool ZRXDirectAccess::list_(const RString& file, const GOid& id,
                            const Ref<ZRXListCallback>& callback, GOidVector& out) {
  // out is replaced only after a scan that did not fail, so a failure leaves it as it was.
  if (objectScan_(file, id, callback.ptr()) == kFailed) return false;
  out = callback->list();
  return true;
}

bool ZRXDirectAccess::getParents(const RString& file, const GOid& id, GOidVector& out) {
  return list_(file, id, new ZRXGetParentsCallback(id), out);
}

bool ZRXDirectAccess::getChildContainers(const RString& file, const GOid& id, GOidVector& out) {
  return list_(file, id, new ZRXGetChildContainersCallback(id), out);
}

bool ZRXDirectAccess::getChildDocuments(const RString& file, const GOid& id, GOidVector& out) {
  return list_(file, id, new ZRXGetChildDocumentsCallback(id), out);
}

bool ZRXDirectAccess::getAnchors(const RString& file, const GOid& id, GOidVector& out) {
  return list_(file, id, new ZRXGetAnchorsCallback(id), out);
}

bool ZRXDirectAccess::retrieveContent(const RString& file, const GOid& id,
                                      ZRXContentReceiver* receiver) {
  // Only a stop counts; a scan that reaches the end of the file never got to stop, and the answer
  // is false.
  return objectScan_(file, id, new ZRXRetrieveContentCallback(id, receiver)) == kStopped;
}

bool ZRXDirectAccess::getObjectByName(const RString& file, const RString& query, GOidVector& out) {
  const int32_t equals = query.index('=');
  // equals < 1 rejects both a query without "=" and one starting with it; "Name=Plan" gives equals
  // 4 and the name "Plan".
  if (equals < 1 || query.substr(0, equals - 1) != "Name") return false;
  const RString name = query.substrFrom(equals + 1);
  ZRXInputFile* open = open_(file, true);
  if (open == nullptr) return false;
  Ref<ZRXCrossReferencesCallback> references = crossReferences_(open);
  if (!references.ok()) return false;
  ZRXCrossReference* reference = nullptr;
  if (!references->getReference("NAME_GOID_INDEX", reference)) return true;
  ZRXStringIndexReader reader(open, *reference);
  ZRXStringIndexNode* node = reader.find(name);
  if (node != nullptr) out.append(GOid(node->value.low(), node->value.high()));
  return true;
}

Ref<ZRXDirectContent> ZRXDirectAccess::getContent(const RString& file, const GOid& id) {
  const uint32_t offset = contentOffset(file, id);
  // ZRXDirectContent takes a signed 32-bit offset, so a larger one gives a null handle, as does 0,
  // contentOffset's not found.
  if (offset == 0 || offset > static_cast<uint32_t>(INT32_MAX)) return Ref<ZRXDirectContent>();
  // No message here: contentOffset has already reported a file that does not open.
  ZRXInputFile* open = open_(file, false);
  if (open == nullptr) return Ref<ZRXDirectContent>();
  return new ZRXDirectContent(open, static_cast<int32_t>(offset));
}
