// QueryBase: the record of a query collection (container type Query): a
// key query, a content query and a subscriber. The queries are not
// indexed; the subscriber is.
#ifndef ZR_SERVER_LUMASTORE_QUERYBASE_H
#define ZR_SERVER_LUMASTORE_QUERYBASE_H

#include "server/lumastore/collectionbase.h"

class QueryBase : public CollectionBase {
  ZR_RECORD_CLASS(QueryBase)

 public:
  QueryBase() {}

  bool isA(const RString& n) const override { return n == name() || CollectionBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& keyQuery() const { return keyQuery_; }
  const RString& contentQuery() const { return contentQuery_; }
  const RString& subscriber() const { return subscriber_; }
  void setKeyQuery(const RString& v) { keyQuery_ = v; }
  void setContentQuery(const RString& v) { contentQuery_ = v; }
  void setSubscriber(const RString& v) { subscriber_ = v; }

 private:
  void appendQueryLines(RString& out) const;

  RString keyQuery_, contentQuery_, subscriber_;
};

#endif
