/*
 * Builds a collection's stored and client header texts from its Name set and subtype, and parses a
 * stored record into a CollectionBase. makeObject's callback sends each line to the layer, to the
 * remainder, or hands the parse over to the prototype named by the first subtype line. The layer's
 * fields are then merged into the object parseLayer returns. getKeys adds the link-destination and
 * Name keys.
 */
#include "server/lumastore/collectionbase.h"

#include <iostream>

#include "common/utils/zrassert.h"

ZR_RECORD_CLASS_DEFINE(CollectionBase, LinkDestBase, "Collection")

RString CollectionBase::storedHeader() const {
  RString out = LinkDestBase::storedHeader();
  out += "TLinkDest=Collection\n";
  appendSet(out, "Name", names_);
  appendValue(out, "TCollection", subtype_);
  return out;
}

RString CollectionBase::clientHeader() const {
  RString out;
  out.reserve(kHeaderRoom);
  out += "Type=Document\nDocumentType=collection\n";
  appendLinkDestLinesToKeyword(out);
  appendSet(out, "Name", names_);
  appendValue(out, "CollectionType", subtype_);
  appendBirthAndInstanceLines(out);
  return out;
}

Base* CollectionBase::makeObject(const BaseObject* bo, int32_t position) const {
  if (verbose_flag)
    std::cerr << "\nCollectionBase::makeObject\n"
              << "bo->rest()" << std::endl;
  // The callback fills this local layer, and its fields reach the returned object only through the
  // merges after parseLayer.
  CollectionBase layer;
  CollectionBase* result =
      parseLayer<CollectionBase>(bo, position, [&layer](const Line& line, const Base*& prototype) {
        if (line.is("Name")) {
          layer.names_.insert(line.value());
          return kTaken;
        }
        if (layer.takeLinkDest(line, kAllFourteen)) return kTaken;
        const bool subtypeLine = line.is("TCollection") || line.is("CollectionType") ||
                                 line.is("TContainer") || line.is("ContainerType");
        // Example: once TCollection=Cluster has been read, a later ContainerType line goes to the
        // remainder untouched.
        if (!subtypeLine || layer.subtype_.length() > 0) return kRemainder;
        // When a registered prototype takes over the parse, subtype_ stays empty.
        if ((prototype = prototypes().find(line.valueBytes, line.valueLength)) != nullptr) {
          if (verbose_flag)
            std::cerr << "***Subtype of CollectionBase:" << line.value().chars() << std::endl;
          return kHandOver;
        }
        layer.subtype_ = line.value();
        return kTaken;
      });
  result->mergeLinkDest(layer);
  mergeSet(result->names_, layer.names_);
  mergeValue(result->subtype_, layer.subtype_);
  return result;
}

int32_t CollectionBase::getKeys(IndexKeyMap& keys) const {
  addCollectionKeys(keys);
  return keys.count();
}

void CollectionBase::traceParse(const char* header, const BaseObject* bo) {
  if (verbose_flag) std::cerr << header << maskPasswords(bo->rest()).chars() << std::flush;
}

void CollectionBase::addCollectionKeys(IndexKeyMap& keys) const {
  addLinkDestKeys(keys);
  addKeys(keys, "Name", names_);
}
