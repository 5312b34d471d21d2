// Databases of the previous server generation and release-4.1 document
// tables, written from their layouts for the upgrade's tests and benchmark:
//
//   - relation files: 22-byte records "0x%08x 0x%08x\n", 33-byte link
//     records "0x%08x 0x%08x 0x%08x\n" (raw records may be appended as
//     they are, to make bad ones);
//   - "Object.db": a 19-byte header, then frames "ObjectID=0x%08x\n"
//     ("DbjectID=" when deleted), "Size=0x%08x\n", the text and "\n";
//   - the old "ZRVersionTable" (eight 32-bit columns) and the 4.1
//     "ZRDocumentTable" (two 32-bit columns) through ZRNativeTable, with
//     the records listed as deleted marked "D".
// Nothing is copied from outside the project.
#ifndef ZR_TESTS_SERVER_LUMASTORE_VAULTFIXTURE_H
#define ZR_TESTS_SERVER_LUMASTORE_VAULTFIXTURE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace vaultfixture {

inline std::string hex(uint32_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", n);
  return b;
}

// A 22-byte relation record.
inline std::string pair(uint32_t a, uint32_t b) { return hex(a) + " " + hex(b) + "\n"; }
// A 33-byte link record.
inline std::string triple(uint32_t a, uint32_t b, uint32_t c) {
  return hex(a) + " " + hex(b) + " " + hex(c) + "\n";
}

struct Frame {
  uint32_t id;
  std::string text;
  bool deleted;
};

inline std::string frame(const Frame& f) {
  return std::string(f.deleted ? "DbjectID=" : "ObjectID=") + hex(f.id) +
         "\nSize=" + hex(static_cast<uint32_t>(f.text.size())) + "\n" + f.text + "\n";
}

inline std::string objectFile(const std::vector<Frame>& frames) {
  std::string out = "Version:0x00000001\n";  // 19 bytes, never read
  for (const Frame& f : frames) out += frame(f);
  return out;
}

inline bool write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A table of n 32-bit columns in dir (with its own "/"), named name, with
// rows; the 1-based record numbers in deleted are marked "D".
inline bool writeTable(const std::string& dir, const char* name,
                       const std::vector<const char*>& columns,
                       const std::vector<std::vector<uint32_t>>& rows,
                       const std::vector<uint32_t>& deleted) {
  ZRTableDefinitionPtr d(new ZRTableDefinition(static_cast<int32_t>(columns.size())));
  for (size_t i = 0; i < columns.size(); ++i)
    d->setColumn(static_cast<int32_t>(i), columns[i], kTypeUnsigned32, 0);
  ZRNativeTablePtr t(new ZRNativeTable(name, d, dir.c_str(), dir.c_str()));
  if (!t->create() || !t->open(false)) return false;
  for (const std::vector<uint32_t>& row : rows) {
    ZRTablePtr r(new ZRTable(*d));
    for (size_t i = 0; i < row.size(); ++i)
      r->setValue(static_cast<int32_t>(i), ZRUnsigned32(row[i]));
    if (!t->insert(r)) return false;
  }
  t->commit();
  for (uint32_t id : deleted) t->markDeleted(id);
  return t->close(false);
}

inline bool writeOldVersionTable(const std::string& dir,
                                 const std::vector<std::vector<uint32_t>>& rows,
                                 const std::vector<uint32_t>& deleted) {
  return writeTable(
      dir, "ZRVersionTable",
      {"OID", "MAJOR", "MINOR", "NEXT", "PREVIOUS", "INITIAL", "COMMITTED", "EXPERIMENTAL"}, rows,
      deleted);
}

// "tables/ZRDocumentTable.tbl" of release 4.1 below db (document, parent).
inline bool writeDocumentTable41(const std::string& db,
                                 const std::vector<std::vector<uint32_t>>& rows,
                                 const std::vector<uint32_t>& deleted) {
  ::mkdir((db + "/tables").c_str(), 0755);
  return writeTable(db + "/tables/", "ZRDocumentTable", {"DOCUMENT", "PARENT"}, rows, deleted);
}

// A whole old database in vault ("…/vaultkeep"): the given relation
// records, frames and version rows, and "DBOK" unless told otherwise.
struct OldDatabase {
  std::string collections, documents, anchors, links;
  std::vector<Frame> frames;
  std::vector<std::vector<uint32_t>> versions;
  std::vector<uint32_t> deletedVersions;
  bool dbok = true;

  bool writeTo(const std::string& vault) const {
    ::mkdir(vault.c_str(), 0755);
    return write(vault + "/Collection-Collection.rel", collections) &&
           write(vault + "/Document-Collection.rel", documents) &&
           write(vault + "/Anchor-Document.rel", anchors) &&
           write(vault + "/Link-Anchor.rel", links) &&
           write(vault + "/Object.db", objectFile(frames)) &&
           writeOldVersionTable(vault + "/", versions, deletedVersions) &&
           (!dbok || write(vault + "/DBOK", ""));
  }
};

// n objects in a tree of collections with documents, anchors and links:
// every tenth object a collection, the others documents below the last
// collection, each document with one relation record; with as many
// relation records as objects in all.
inline OldDatabase generated(uint32_t n) {
  OldDatabase db;
  db.frames.push_back({1, "TType=User\nUName=system\nGroup=system\nAuthor=system\n", false});
  db.frames.push_back(
      {2, "TType=LinkDest\nTLinkDest=Collection\nName=rootcollection\nAuthor=system\n", false});
  db.frames.push_back({3, "TType=Group\nUGroup=system\nAuthor=system\n", false});
  uint32_t parent = 2;
  for (uint32_t id = 4; id < n + 4; ++id) {
    if (id % 10 == 0) {
      db.frames.push_back({id,
                           "TType=LinkDest\nTLinkDest=Collection\nName=c" + std::to_string(id) +
                               "\nAuthor=system\nTimeCreated=97/05/06 10:00:00\n",
                           false});
      db.collections += pair(id, parent);
      parent = id;
    } else {
      db.frames.push_back(
          {id,
           "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=text\nName=d" +
               std::to_string(id) + "\nAuthor=system\n",
           false});
      db.documents += pair(id, parent);
    }
  }
  return db;
}

}  // namespace vaultfixture

#endif
