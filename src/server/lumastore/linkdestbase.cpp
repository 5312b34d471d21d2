/*
 * Writes, parses and indexes the link-destination layer shared by documents, anchors and
 * collections. makeObject collects this layer's lines into a scratch layer through takeLinkDest,
 * hands parsing to a deeper prototype at a TLinkDest line, then merges the scratch fields into the
 * result with mergeLinkDest. The stored header adds the TType=LinkDest line before the fields,
 * while the client header has the fields only. Deeper layers reuse the protected pieces:
 * takeLinkDest with kBirthAndInstance, and the two halves of the line writer.
 */
#include "server/lumastore/linkdestbase.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/storage/dbconst.h"

ZR_RECORD_CLASS_DEFINE(LinkDestBase, Base, "LinkDest")

RString LinkDestBase::storedHeader() const {
  RString out;
  // Reserving kHeaderRoom up front keeps the many appends below from regrowing the string.
  out.reserve(kHeaderRoom);
  out += "TType=LinkDest\n";
  appendLinkDestLines(out);
  return out;
}

RString LinkDestBase::clientHeader() const {
  RString out;
  out.reserve(kHeaderRoom);
  appendLinkDestLines(out);
  return out;
}

// Only the four time fields are expanded; the birth time held in birth_ is not touched here.
void LinkDestBase::expandYears() {
  expandYear(timeCreated_);
  expandYear(timeModified_);
  expandYear(timeOpen_);
  expandYear(timeExpire_);
}

Base* LinkDestBase::makeObject(const BaseObject* bo, int32_t position) const {
  if (verbose_flag) std::cerr << "\nLinkDestBase::makeObject\n" << std::flush;
  LinkDestBase layer;
  LinkDestBase* result =
      parseLayer<LinkDestBase>(bo, position, [&layer](const Line& line, const Base*& prototype) {
        // Link-destination lines are tried first, so they never reach the type check below.
        if (layer.takeLinkDest(line, kAllFourteen)) return kTaken;
        // A TLinkDest line whose value names a registered prototype sets prototype and hands
        // parsing over to that deeper class; an unknown value falls through as a remainder.
        if (line.is("TLinkDest") &&
            (prototype = prototypes().find(line.valueBytes, line.valueLength)) != nullptr)
          return kHandOver;
        return kRemainder;
      });
  result->mergeLinkDest(layer);
  return result;
}

int32_t LinkDestBase::getKeys(IndexKeyMap& keys) const {
  addLinkDestKeys(keys);
  return keys.count();
}

bool LinkDestBase::takeLinkDest(const Line& line, Attributes which) {
  // Birth place and birth time lines are taken by birth_ itself, and ZR_DC_InstanceOf is taken in
  // either mode; with kBirthAndInstance every other line is refused, so the eight single values
  // and the two sets are read only in kAllFourteen.
  if (birth_.take(line)) {
    return true;
  } else if (line.is("ZR_DC_InstanceOf")) {
    instanceOf_ = line.value();
  } else if (which == kBirthAndInstance) {
    return false;
  } else if (line.is("Author")) {
    author_ = line.value();
  } else if (line.is("TimeCreated")) {
    timeCreated_ = line.value();
  } else if (line.is("TimeModified")) {
    timeModified_ = line.value();
  } else if (line.is("RemoteID")) {
    remoteId_ = line.value();
  } else if (line.is("Repl")) {
    repl_ = line.value();
  } else if (line.is("TimeOpen")) {
    timeOpen_ = line.value();
  } else if (line.is("TimeExpire")) {
    timeExpire_ = line.value();
  } else if (line.is("Rights")) {
    rights_ = line.value();
  } else if (line.is("Title")) {
    // Titles and keywords accumulate, with each line adding one member to its set.
    titles_.insert(line.value());
  } else if (line.is("Keyword")) {
    keywords_.insert(line.value());
  } else {
    return false;
  }
  return true;
}

void LinkDestBase::mergeLinkDest(LinkDestBase& layer) {
  mergeValue(author_, layer.author_);
  mergeValue(timeCreated_, layer.timeCreated_);
  mergeValue(timeModified_, layer.timeModified_);
  mergeValue(remoteId_, layer.remoteId_);
  mergeValue(repl_, layer.repl_);
  mergeValue(timeOpen_, layer.timeOpen_);
  mergeValue(timeExpire_, layer.timeExpire_);
  mergeValue(rights_, layer.rights_);
  mergeSet(titles_, layer.titles_);
  mergeSet(keywords_, layer.keywords_);
  birth_.mergeFrom(layer.birth_);
  mergeValue(instanceOf_, layer.instanceOf_);
}

void LinkDestBase::appendLinkDestLinesToKeyword(RString& out) const {
  appendValue(out, "Author", author_);
  appendValue(out, "TimeCreated", timeCreated_);
  appendValue(out, "TimeModified", timeModified_);
  appendValue(out, "RemoteID", remoteId_);
  appendValue(out, "Repl", repl_);
  appendValue(out, "TimeOpen", timeOpen_);
  appendValue(out, "TimeExpire", timeExpire_);
  appendValue(out, "Rights", rights_);
  appendSet(out, "Title", titles_);
  appendSet(out, "Keyword", keywords_);
}

void LinkDestBase::appendBirthAndInstanceLines(RString& out) const {
  birth_.append(out);
  appendValue(out, "ZR_DC_InstanceOf", instanceOf_);
}

void LinkDestBase::appendLinkDestLines(RString& out) const {
  appendLinkDestLinesToKeyword(out);
  appendBirthAndInstanceLines(out);
}

void LinkDestBase::addLinkDestKeys(IndexKeyMap& keys) const {
  // The base keys come first; Rights is written to headers but gets no key here, and TimeOpen and
  // TimeExpire get keys only through the user index below.
  Base::getKeys(keys);
  addKeys(keys, "Author", author_);
  addKeys(keys, "TimeCreated", timeCreated_);
  addKeys(keys, "TimeModified", timeModified_);
  addKeys(keys, "RemoteID", remoteId_);
  addKeys(keys, "Repl", repl_);
  addKeys(keys, "Title", titles_);
  addKeys(keys, "Keyword", keywords_);
  // The opening and expiry times are indexed only under a user index.
  DBIndexInterface& fields = DbConst::userIndexFields();
  // Each time is keyed only when its name appears among the user index fields; with neither name
  // listed, TimeOpen and TimeExpire give no keys.
  for (int32_t i = 0; i < fields.count(); ++i) {
    const RString field = fields.getName(i);
    if (field == "TimeOpen") addUserKeys(keys, field, timeOpen_);
    if (field == "TimeExpire") addUserKeys(keys, field, timeExpire_);
  }
  birth_.addKeys(keys);
  addKeys(keys, "ZR_DC_InstanceOf", instanceOf_);
}
