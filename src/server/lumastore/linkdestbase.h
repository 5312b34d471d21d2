// LinkDestBase: the record layer of every object a link can point to
// (stored "TType=LinkDest"): documents, anchors, collections and their
// subtypes. It holds the link-destination fields, which the deeper layers
// CollMemberBase and CollectionBase also fill; its type line TLinkDest
// hands over to CollMember or Collection.
//
// Link-destination lines, in the order they are written: Author,
// TimeCreated, TimeModified, RemoteID, Repl, TimeOpen, TimeExpire, Rights,
// every Title, every Keyword, ZR_BirthPlaceID, ZR_BirthPlaceHint,
// ZR_BirthTimeCreated, ZR_DC_InstanceOf.
#ifndef ZR_SERVER_LUMASTORE_LINKDESTBASE_H
#define ZR_SERVER_LUMASTORE_LINKDESTBASE_H

#include "server/lumastore/storage/base.h"

class LinkDestBase : public Base {
  ZR_RECORD_CLASS(LinkDestBase)

 public:
  LinkDestBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  void expandYears() override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& author() const { return author_; }
  const RString& timeCreated() const { return timeCreated_; }
  const RString& timeModified() const { return timeModified_; }
  const RString& remoteId() const { return remoteId_; }
  const RString& repl() const { return repl_; }
  const RString& timeOpen() const { return timeOpen_; }
  const RString& timeExpire() const { return timeExpire_; }
  const RString& rights() const { return rights_; }
  const RStringSet& titles() const { return titles_; }
  const RStringSet& keywords() const { return keywords_; }
  const BirthPlace& birthPlace() const { return birth_; }
  const RString& instanceOf() const { return instanceOf_; }

  void setAuthor(const RString& v) { author_ = v; }
  void setTimeCreated(const RString& v) { timeCreated_ = v; }
  void setTimeModified(const RString& v) { timeModified_ = v; }
  void setRemoteId(const RString& v) { remoteId_ = v; }
  void setRepl(const RString& v) { repl_ = v; }
  void setTimeOpen(const RString& v) { timeOpen_ = v; }
  void setTimeExpire(const RString& v) { timeExpire_ = v; }
  void setRights(const RString& v) { rights_ = v; }
  bool addTitle(const RString& v) { return titles_.insert(v); }
  bool removeTitle(const RString& v) { return titles_.remove(v); }
  bool addKeyword(const RString& v) { return keywords_.insert(v); }
  bool removeKeyword(const RString& v) { return keywords_.remove(v); }
  BirthPlace& birthPlace() { return birth_; }
  void setInstanceOf(const RString& v) { instanceOf_ = v; }

 protected:
  // Which link-destination attributes a layer reads: all fourteen, or only
  // the birth place, birth time and instance-of lines.
  enum Attributes { kAllFourteen, kBirthAndInstance };
  // Takes a line of those attributes into this layer's fields.
  bool takeLinkDest(const Line& line, Attributes which);
  // Writes the fields a layer read into this record: single values when not
  // empty, sets when they have members.
  void mergeLinkDest(LinkDestBase& layer);
  // Appends the link-destination lines; up to Keyword only, or from
  // ZR_BirthPlaceID on only.
  void appendLinkDestLines(RString& out) const;
  void appendLinkDestLinesToKeyword(RString& out) const;
  void appendBirthAndInstanceLines(RString& out) const;
  // Empties keys and adds those of the link-destination fields.
  void addLinkDestKeys(IndexKeyMap& keys) const;

 private:
  RString author_, timeCreated_, timeModified_, remoteId_, repl_, timeOpen_, timeExpire_, rights_;
  RStringSet titles_, keywords_;
  BirthPlace birth_;
  RString instanceOf_;
};

#endif
