// A tree on a real server built and read back through one ZR_API
// connection, every call made inside the test's network namespace: a
// collection, a document with its bytes, an anchor, and the readers of an
// object, its members, its anchors and its content. Identifiers are the
// server's "GOid" texts (or names, where the API takes them); a failed
// call is a test failure and answers empty.
//
// Header only: the suite that includes it links zr_api.
#ifndef ZR_TESTS_KIT_APITREE_H
#define ZR_TESTS_KIT_APITREE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/public/zr_api.h"
#include "kit/apireasons.h"
#include "kit/netns.h"

namespace zrtest {

class ApiTree {
 public:
  ApiTree(ZR_API* api, const NetNamespace& ns) : api_(api), ns_(ns) {}

  static std::string valueOf(const ZR_API_Object& o, const char* key) {
    ZR_API_String v;
    return o.value(ZR_API_String(key), v) ? apiText(v) : "";
  }
  // Every value of key, joined by blanks.
  static std::string valuesOf(const ZR_API_Object& o, const char* key) {
    ZR_API_Attribute a;
    std::string out;
    if (!o.attribute_by_key(ZR_API_String(key), a)) return out;
    const ZR_API_StringArray values = a.values();
    ZR_API_String v;
    for (int i = 0; values.string(i, v); ++i) out += (i ? " " : "") + apiText(v);
    return out;
  }
  static ZR_API_Object object(const std::vector<std::pair<std::string, std::string>>& pairs) {
    ZR_API_Object o;
    for (const auto& p : pairs)
      o.insert(ZR_API_Attribute(ZR_API_String(p.first.c_str()), ZR_API_String(p.second.c_str())));
    return o;
  }

  // The GOid of a new collection below parent.
  std::string collection(const std::string& name, const std::string& parent,
                         const std::string& title) {
    ZR_API_insertCollection_In in;
    in.object = object({{"Name", name}, {"Title", "en:" + title}});
    in.parent = parent.c_str();
    ZR_API_insertCollection_Out out;
    ns_.inside([&] { out = api_->insertCollection(in); });
    EXPECT_EQ(apiReasons(out.error), "") << name;
    return valueOf(out.object, "GOid");
  }
  // The GOid of a new document below parent with bytes (options of
  // ZR_API::insert: 1 checks it in as 1.0).
  std::string document(const ZR_API_Object& attributes, const std::string& parent,
                       const std::string& bytes, int32_t options = 0) {
    ZR_API_insert_In in;
    in.object = attributes;
    in.parameters = object({{"Parent", parent}});
    in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
    in.options = options;
    ZR_API_insert_Out out;
    ns_.inside([&] { out = api_->insert(in); });
    EXPECT_EQ(apiReasons(out.error), "") << valueOf(attributes, "Name");
    return valueOf(out.object, "GOid");
  }
  // The GOid of a new anchor of document (to destination, when given).
  std::string anchor(const ZR_API_Object& attributes, const std::string& document,
                     const std::string& destination = "") {
    ZR_API_insertAnchor_In in;
    in.object = attributes;
    in.document = document.c_str();
    if (!destination.empty()) in.destination = destination.c_str();
    ZR_API_insertAnchor_Out out;
    ns_.inside([&] { out = api_->insertAnchor(in); });
    EXPECT_EQ(apiReasons(out.error), "") << document;
    return valueOf(out.object, "GOid");
  }
  // The object with all its attributes; empty when it cannot be read.
  ZR_API_Object read(const std::string& id) {
    ZR_API_object_In in;
    in.object = id.c_str();
    ZR_API_object_Out out;
    ns_.inside([&] { out = api_->object(in); });
    return out.object;
  }
  // The "Name" values of the members of a collection, sorted, and the
  // members themselves.
  std::vector<ZR_API_Object> members(const std::string& id) {
    ZR_API_children_In in;
    in.object = id.c_str();
    ZR_API_children_Out out;
    ns_.inside([&] { out = api_->children(in); });
    EXPECT_EQ(apiReasons(out.error), "") << id;
    std::vector<ZR_API_Object> list;
    ZR_API_Object o;
    for (int i = 0; out.objects.object(i, o); ++i) list.push_back(o);
    return list;
  }
  std::vector<ZR_API_Object> destinationAnchors(const std::string& id) {
    ZR_API_dstAnchors_In in;
    in.object = id.c_str();
    ZR_API_dstAnchors_Out out;
    ns_.inside([&] { out = api_->dstAnchors(in); });
    EXPECT_EQ(apiReasons(out.error), "") << id;
    std::vector<ZR_API_Object> list;
    ZR_API_Object o;
    for (int i = 0; out.objects.object(i, o); ++i) list.push_back(o);
    return list;
  }
  // The document's bytes (ZR_API::content with options 2).
  std::string content(const std::string& id) {
    ZR_API_content_In in;
    in.object = id.c_str();
    in.options = 2;
    std::string out;
    ns_.inside([&] {
      ZR_API_content_Out got = api_->content(in);
      EXPECT_EQ(apiReasons(got.error), "") << id;
      RString text;
      if (!got.error.error()) {
        EXPECT_FALSE(eat_content(*got.content.impl_(), text).error());
      }
      out = std::string(text.chars(), size_t(text.length()));
    });
    return out;
  }

 private:
  ZR_API* api_;
  const NetNamespace& ns_;
};

}  // namespace zrtest

#endif
