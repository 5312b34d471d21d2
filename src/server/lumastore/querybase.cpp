/*
 * Adds the query layer to a collection record: ZR_KeyQuery, ZR_ContentQuery and ZR_Subscriber
 * lines follow the collection layer's header and a TContainer=Query (stored) or
 * ContainerType=Query (client) line. Parsing reads the three values into a scratch layer, tracing
 * each one in verbose mode, and then merges them into the parsed result.
 */
#include "server/lumastore/querybase.h"

#include <iostream>

#include "common/utils/zrassert.h"

ZR_RECORD_CLASS_DEFINE(QueryBase, CollectionBase, "Query")

void QueryBase::appendQueryLines(RString& out) const {
  appendValue(out, "ZR_KeyQuery", keyQuery_);
  appendValue(out, "ZR_ContentQuery", contentQuery_);
  appendValue(out, "ZR_Subscriber", subscriber_);
}

RString QueryBase::storedHeader() const {
  RString out = CollectionBase::storedHeader();
  out += "TContainer=Query\n";
  appendQueryLines(out);
  return out;
}

RString QueryBase::clientHeader() const {
  RString out = CollectionBase::clientHeader();
  out += "ContainerType=Query\n";
  appendQueryLines(out);
  return out;
}

Base* QueryBase::makeObject(const BaseObject* bo, int32_t position) const {
  traceParse("\n===QueryBase::makeObject\n", bo);
  QueryBase layer;
  QueryBase* result = parseLayer<QueryBase>(bo, position, [&layer](const Line& line, const Base*&) {
    // trace is set on every branch that reaches the print, because the else branch returns first.
    const char* trace;
    if (line.is("ZR_KeyQuery")) {
      layer.keyQuery_ = line.value();
      trace = "  key_query = ";
    } else if (line.is("ZR_ContentQuery")) {
      layer.contentQuery_ = line.value();
      trace = "  content_query = ";
    } else if (line.is("ZR_Subscriber")) {
      layer.subscriber_ = line.value();
      trace = "  subscriber = ";
    } else {
      return kRemainder;
    }
    if (verbose_flag) std::cerr << trace << line.value().chars() << std::endl;
    return kTaken;
  });
  mergeValue(result->keyQuery_, layer.keyQuery_);
  mergeValue(result->contentQuery_, layer.contentQuery_);
  mergeValue(result->subscriber_, layer.subscriber_);
  return result;
}

int32_t QueryBase::getKeys(IndexKeyMap& keys) const {
  addCollectionKeys(keys);
  addKeys(keys, "ZR_Subscriber", subscriber_);
  return keys.count();
}
