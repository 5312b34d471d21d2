// Version comparison: whether an experimental version of a document differs
// from its committed version in anything a user changed, so that a check-in
// asked to store changed versions only can drop an unchanged one.
//
// Both records are read as attribute lists (attributelist.h: one entry per
// name, each with its set of values, so line order and repeated values do
// not count). The 18 attributes the system maintains itself are dropped
// first: "ObjectID", "TimeModified", "TimeCreated", "Cost", "GOid",
// "ZR_EffectiveAccess", "ZR_ExtendedAccess", "ZR_SessionLock",
// "ZR_UserLock", "ZR_Version", "ZR_VersionComment", "ZR_VersionOwner",
// "ZR_VersionTime", "Name", "Parent", "Path", "Score", "Subdocs". What is
// left must match name by name and value set by value set.
//
// "Path" names the stored content, which a check-out always copies to a new
// place, so the content itself is judged by "ZR_Checksum": when neither
// record carries a "ZR_Checksum" value the content cannot be compared and
// the versions count as changed (a check-in must never discard an edit it
// cannot see).
//
// KVSReader::compareDocs_ (kvsreader.h) adds the anchors of "text/html"
// documents through compareAnchors (anchorcompare.h).
//
// Plain functions over their arguments; nothing is kept.
#ifndef ZR_SERVER_KVSERVER_VERSIONCOMPARE_H
#define ZR_SERVER_KVSERVER_VERSIONCOMPARE_H

#include <cstdint>

#include "common/server/attributelist.h"
#include "common/utils/str.h"

namespace versioncompare {

// One of the 18 attributes left out of the comparison (exact name).
bool isIgnored(const RString& name);
// The record as an attribute list without the ignored attributes.
AttributeList comparable(const RString& record);
// The attribute part of the comparison: the lists differ in their names or
// in the value set of one name, or neither record has a "ZR_Checksum"
// value.
bool recordsDiffer(const RString& first, const RString& second);
// A "ZR_Version" value "<major>.<minor>": a "." that is not the first
// character, decimal digits only on both sides, each part at most
// 4294967295; false (major and minor unchanged) for anything else.
bool parseVersionNumber(const RString& text, uint32_t& major, uint32_t& minor);

}  // namespace versioncompare

#endif
