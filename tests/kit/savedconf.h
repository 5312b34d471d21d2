// Saved-configuration-shaped exchange files for the readers' tests, written
// with the format's own classes (ZRXWriter, ZRXElement, the trailer indexes
// of zr_exchangeoutin): the declaration, ZRX, the CONFIGURATION type tag,
// CONTENTS (OBJECTS of the roots, USERS, GROUPS), AUTHENTICATION, the
// OUTLINE, and the TRAILER with ANCHOR_DOCUMENT_INDEX, GOID_CONTENT_INDEX,
// GOID_OFFSET_INDEX and NAME_GOID_INDEX in the save's order, their
// references and CR_OFFSET.
//
// A test describes the tree (collections and documents, their versions
// with META attributes, lists, anchors and content) by object words; every
// global id gets the configuration id as its server word, as the save
// writes them. write() notes where things landed: the element offset of
// each version's object (its OBJECT, for a collection its CONTAINER), the
// offset of each content text, and the cross-reference offset.
//
// Header only: suites that include it link zr_exchangeoutin.
#ifndef ZR_TESTS_KIT_SAVEDCONF_H
#define ZR_TESTS_KIT_SAVEDCONF_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/exchange/utils/zrxwriter.h"
#include "common/kestova/goid.h"
#include "kit/capture.h"

namespace zrtest {

struct SavedObject;

// Attribute lines as the server gives them (written escaped).
typedef std::vector<std::pair<std::string, std::string>> SavedMeta;

struct SavedVersion {
  uint32_t id = 0;  // the object word of the version's global id
  uint32_t major = 1, minor = 0;
  SavedMeta meta;
  std::vector<uint32_t> childContainers, childDocuments, parents, anchors;
  // A stored document: PARENTS, ANCHORS, META, SRC_ANCHORS, DEST_ANCHORS,
  // CONTENT; otherwise CHILD_CONTAINERS, CHILD_DOCUMENTS, PARENTS, META.
  bool document = false;
  std::vector<SavedObject> sourceAnchors, destinationAnchors;
  bool hasContent = false;
  std::string content;  // the document's bytes
  std::string mimeType = "text/plain";
};

struct SavedObject {
  bool collection = false;  // written as CONTAINER around the OBJECT
  std::vector<uint32_t> history;
  std::vector<SavedVersion> versions;
  std::vector<SavedObject> children;  // a collection's CHILDREN
  // LINKED references at the head of CHILDREN: (object word, TYPE).
  std::vector<std::pair<uint32_t, std::string>> linked;
};

struct SavedAuthObject {
  bool group = false;
  uint32_t id = 0;
  std::string name;
};

class SavedConfiguration {
 public:
  explicit SavedConfiguration(uint32_t cid = 0xff000001u) : cid(cid) {}

  uint32_t cid;
  std::string date = "2026/12/15 03:00:00";
  std::vector<SavedAuthObject> authentication;
  std::vector<SavedObject> outline;

  // Where write() put things (by the object word of a version).
  std::map<uint32_t, uint32_t> objectOffsets;
  std::map<uint32_t, uint32_t> contentOffsets;
  uint32_t crossReferences = 0;

  GOid goid(uint32_t id) const { return GOid(id, cid); }
  // The file name of the configuration ("ZRConfiguration_<cid>.zrx").
  std::string fileName() const { return ZRXConfigurationAccess::fileName(cid).chars(); }
  // "hhhhhhhh:llllllll" of an object word.
  std::string exchangeId(uint32_t id) const {
    return std::string(ZRXUL32::text(cid).chars()) + ":" + ZRXUL32::text(id).chars();
  }

  // Writes the file; false when the writer fails.
  bool write(const std::string& path) {
    dictionary_ = std::make_shared<ZRXElementDictionary>();
    w_ = std::make_shared<ZRXWriter>();
    objectOffsets.clear();
    contentOffsets.clear();
    anchorIndex_ = new ZRXGOidIndex("", "ANCHOR", "DOCUMENT");
    contentIndex_ = new ZRXGOidIndex("", "GOID", "CONTENT");
    offsetIndex_ = new ZRXGOidIndex("GOid", "GOID", "OFFSET");
    nameIndex_ = new ZRXStringIndex("Name", "NAME", "GOID");
    ZRXIndexMap indexes;
    indexes.add(offsetIndex_);
    indexes.add(nameIndex_);
    if (!w_->open(path.c_str(), 0)) return false;
    w_->write(kZRXDeclaration);
    ZRXElementPtr zrx = start("ZRX");
    ZRXElementPtr conf =
        start("CONFIGURATION", {{"CID", hex(cid)}, {"MAJOR", hex(1)}, {"MINOR", hex(0)}});
    ZRXElementPtr contents = start("CONTENTS", {{"DATE", date}});
    std::vector<std::string> roots, users, groups;
    for (const SavedObject& o : outline)
      if (!o.versions.empty()) roots.push_back(exchangeId(o.versions.front().id));
    for (const SavedAuthObject& a : authentication) (a.group ? groups : users).push_back(a.name);
    list("OBJECTS", roots, false);
    list("USERS", users, false);
    list("GROUPS", groups, false);
    end(contents);
    if (!authentication.empty()) {
      ZRXElementPtr auth = start("AUTHENTICATION");
      for (const SavedAuthObject& a : authentication) {
        ZRXElementPtr holder = start(a.group ? "GROUP" : "USER");
        offsetIndex_->insert(goidText(a.id).c_str(), new ZRXNumberValue(offset()));
        ZRXElementPtr object = start("AUTH_OBJECT", {{"GOID", exchangeId(a.id)}});
        attribute(a.group ? "GName" : "UName", a.name);
        end(object);
        end(holder);
      }
      end(auth);
    }
    if (!outline.empty()) {
      ZRXElementPtr element = start("OUTLINE");
      for (const SavedObject& o : outline) object(o);
      end(element);
    }
    ZRXElementPtr trailer = start("TRAILER");
    anchorIndex_->write(*w_, *dictionary_);
    contentIndex_->write(*w_, *dictionary_);
    indexes.writeIndexes(*w_, *dictionary_);
    crossReferences = offset();
    ZRXElementPtr references = start("CROSS_REFERENCES");
    anchorIndex_->writeReference(*w_, *dictionary_);
    contentIndex_->writeReference(*w_, *dictionary_);
    indexes.writeReferences(*w_, *dictionary_);
    end(references);
    end(trailer);
    end(conf);
    ZRXElementPtr cr = start("CR_OFFSET");
    w_->write(ZRXUL32::text(crossReferences));
    end(cr);
    end(zrx);
    return w_->close();
  }

 private:
  static std::string hex(uint32_t v) { return ZRXUL32::text(v).chars(); }
  std::string goidText(uint32_t id) const { return goid(id).toString().chars(); }
  uint32_t offset() const { return static_cast<uint32_t>(w_->offset()); }

  ZRXElementPtr start(const char* name, const SavedMeta& attributes = {}) {
    ZRXElementPtr e = new ZRXElement(dictionary_->find(name));
    for (const auto& a : attributes) e->setAttribute(a.first.c_str(), a.second.c_str());
    w_->write(e->startTag());
    return e;
  }
  void end(const ZRXElementPtr& e) { w_->write(e->endTag()); }
  void attribute(const std::string& name, const std::string& value) {
    start("ATTRIBUTE",
          {{"NAME", zrxEscape(RString(name.data(), static_cast<int>(name.size()))).chars()},
           {"VALUE", escaped(value)}});
  }
  static std::string escaped(const std::string& value) {
    const RString e = zrxEscape(RString(value.data(), static_cast<int>(value.size())));
    return std::string(e.chars(), static_cast<size_t>(e.length()));
  }
  // An id list, four to a line; an empty one only when always is set.
  void list(const char* name, const std::vector<std::string>& items, bool always) {
    if (items.empty() && !always) return;
    ZRXElementPtr e = start(name);
    for (size_t i = 0; i < items.size(); ++i)
      w_->write(zrxListItem(items[i].c_str(), static_cast<int32_t>(i)));
    end(e);
  }
  void ids(const char* name, const std::vector<uint32_t>& words, bool always) {
    std::vector<std::string> items;
    for (uint32_t id : words) items.push_back(exchangeId(id));
    list(name, items, always);
  }

  // An object (and, for a collection, its children); documentId is the
  // document of an anchor object (0 for others).
  void object(const SavedObject& o, uint32_t documentId = 0) {
    const uint32_t at = offset();  // where the object's element starts
    ZRXElementPtr container;
    if (o.collection) container = start("CONTAINER");
    ZRXElementPtr element = start("OBJECT");
    for (const SavedVersion& v : o.versions) {
      objectOffsets[v.id] = at;
      offsetIndex_->insert(goidText(v.id).c_str(), new ZRXNumberValue(at));
    }
    if (!o.history.empty()) {
      ZRXElementPtr history = start("VERSION_HISTORY");
      for (uint32_t id : o.history)
        start("HISTORY_OBJECT", {{"GOID", exchangeId(id)}, {"MAJOR", hex(1)}, {"MINOR", hex(0)}});
      end(history);
    }
    for (const SavedVersion& v : o.versions) version(v, documentId);
    end(element);
    if (o.collection) {
      if (!o.children.empty() || !o.linked.empty()) {
        ZRXElementPtr children = start("CHILDREN");
        for (const auto& l : o.linked)
          start("LINKED", {{"GOID", exchangeId(l.first)}, {"TYPE", l.second}});
        for (const SavedObject& child : o.children) object(child);
        end(children);
      }
      end(container);
    }
  }

  void version(const SavedVersion& v, uint32_t documentId) {
    ZRXElementPtr element = start(
        "VERSION", {{"GOID", exchangeId(v.id)}, {"MAJOR", hex(v.major)}, {"MINOR", hex(v.minor)}});
    if (v.document) {
      ids("PARENTS", v.parents, true);
      ids("ANCHORS", v.anchors, false);
      meta(v);
      anchorList("SRC_ANCHORS", v.sourceAnchors, v.id);
      anchorList("DEST_ANCHORS", v.destinationAnchors, v.id);
      if (v.hasContent) {
        ZRXElementPtr content =
            start("CONTENT",
                  {{"SIZE", hex(static_cast<uint32_t>(v.content.size()))}, {"TYPE", v.mimeType}});
        contentOffsets[v.id] = offset();
        contentIndex_->insert(goidText(v.id).c_str(), new ZRXNumberValue(offset()));
        Ref<ZRByteString> block =
            new ZRByteString(v.content.data(), static_cast<int32_t>(v.content.size()));
        ZRBase64Filter filter;
        filter.encode(block, true);
        if (block->length() > 0) w_->write(block->data(), block->length());
        end(content);
      }
    } else {
      ids("CHILD_CONTAINERS", v.childContainers, false);
      ids("CHILD_DOCUMENTS", v.childDocuments, false);
      ids("PARENTS", v.parents, documentId == 0);
      meta(v);
    }
    end(element);
    if (documentId != 0)
      anchorIndex_->insert(goidText(v.id).c_str(), new ZRXGOidValue(goid(documentId)));
  }

  void meta(const SavedVersion& v) {
    ZRXElementPtr element = start("META");
    for (const auto& a : v.meta) {
      attribute(a.first, a.second);
      if (a.first == "Name")
        nameIndex_->insert(escaped(a.second).c_str(), new ZRXGOidValue(goid(v.id)));
    }
    end(element);
  }

  void anchorList(const char* name, const std::vector<SavedObject>& anchors, uint32_t documentId) {
    if (anchors.empty()) return;
    ZRXElementPtr element = start(name);
    for (const SavedObject& a : anchors) object(a, documentId);
    end(element);
  }

  // Made by write() (shared, so that a description stays copyable).
  std::shared_ptr<ZRXElementDictionary> dictionary_;
  std::shared_ptr<ZRXWriter> w_;
  ZRXIndexPtr anchorIndex_, contentIndex_, offsetIndex_, nameIndex_;
};

// A configuration directory of the test's own, with a configuration file
// manager over it (limit 16) for the accesses under test.
class SavedDirectory {
 public:
  SavedDirectory() : manager(dir.path().c_str(), 16) {}
  // Writes the configuration's file into the directory.
  bool add(SavedConfiguration& configuration) {
    return configuration.write(dir.path() + "/" + configuration.fileName());
  }

  TempDir dir;
  ZRXConfigurationFileManager manager;
};

}  // namespace zrtest

#endif
