// A small collection tree on a FakeApi (fakeapi.h), server id 3, for the
// exporter's and the save's tests:
//   Root 3/16 (Title with & < > ")
//     A 3/17: D1 3/32 (text, source anchors N1 -> D2, N2 -> outside O,
//             N3 hinted "URL:"), S 3/18
//     B 3/19: S (its second parent), X 9/80 (another server),
//             P 3/96 (Name holds "zr_server_pool")
//     S: D2 3/33 (binary, destination anchor M1), V 3/34 (versioned,
//        current 1.1; history 1.0 3/35, 1.1 3/34, experimental 3/36)
//   O 3/64 lies outside the tree.
// Every document's content is an exact stream of its bytes.
#ifndef TESTS_KIT_FAKETREE_H
#define TESTS_KIT_FAKETREE_H

#include <string>

#include "kit/fakeapi.h"

namespace zrtest {

// Two zero-padded 8-digit hex words: (3, 16) gives "0x00000003 0x00000010", the form used as
// object keys and GOid values below.
inline std::string fakeGoid(unsigned high, unsigned low) {
  char text[32];
  snprintf(text, sizeof(text), "0x%08x 0x%08x", high, low);
  return text;
}

// One instance gives both the fixture, through build(), and the goids and contents a test compares
// against.
struct FakeTree {
  std::string root = fakeGoid(3, 16), a = fakeGoid(3, 17), s = fakeGoid(3, 18), b = fakeGoid(3, 19),
              d1 = fakeGoid(3, 32), d2 = fakeGoid(3, 33), v = fakeGoid(3, 34),
              v10 = fakeGoid(3, 35), vx = fakeGoid(3, 36), n1 = fakeGoid(3, 48),
              n2 = fakeGoid(3, 49), n3 = fakeGoid(3, 50), m1 = fakeGoid(3, 51), o = fakeGoid(3, 64),
              x = fakeGoid(9, 80), p = fakeGoid(3, 96);
  std::string text = "plain text & <markup>\n";
  // The explicit length of 12 keeps the leading NUL and the following bytes, which a plain C
  // string would cut at the first NUL.
  std::string binary = std::string("\0\x01\xff\xfe\x80 binary", 12);

  // Fills api; the server answers version 2.40 with id 3.
  void build(FakeApi& api) {
    api.status = obj({{"Version", "kvserver 2.40 (test)"}, {"Sid", "0x00000003"}});
    // The inserts further down add attributes to entries these helpers create, so they must run
    // after them.
    auto collection = [&](const std::string& g, const char* name) {
      api.objects[g] = obj({{"GOid", g.c_str()},
                            {"Name", name},
                            {"DocumentType", "collection"},
                            {"Type", "Collection"},
                            {"TimeCreated", "2026/01/01 10:00:00"}});
    };
    auto document = [&](const std::string& g, const char* name, const char* mime) {
      api.objects[g] = obj({{"GOid", g.c_str()},
                            {"Name", name},
                            {"DocumentType", mime},
                            {"Type", "Document"},
                            {"MimeType", mime},
                            {"Path", "/p"},
                            {"TimeCreated", "2026/01/02 10:00:00"}});
    };
    collection(root, "Root");
    api.objects[root].insert(ZR_API_Attribute("Title", "T & <a> \"q\""));
    collection(a, "A");
    collection(s, "S");
    collection(b, "B");
    document(d1, "D1", "text/plain");
    document(d2, "D2", "application/octet-stream");
    document(v, "V", "text/plain");
    document(o, "O", "text/plain");
    api.objects[v].insert(ZR_API_Attribute("ZR_Version", "1.1"));
    api.objects[v].insert(ZR_API_Attribute("ZR_LinkedVersion", "1.1"));
    // The other two versions start as copies of V with GOid and ZR_Version each removed, then set
    // again. They keep V's name, type and ZR_LinkedVersion of 1.1.
    ZR_API_Object v10o = api.objects[v], vxo = api.objects[v];
    v10o.remove("GOid");
    v10o.insert(ZR_API_Attribute("GOid", v10.c_str()));
    v10o.remove("ZR_Version");
    v10o.insert(ZR_API_Attribute("ZR_Version", "1.0"));
    vxo.remove("GOid");
    vxo.insert(ZR_API_Attribute("GOid", vx.c_str()));
    vxo.remove("ZR_Version");
    vxo.insert(ZR_API_Attribute("ZR_Version", "experimental"));
    api.objects[v10] = v10o;
    api.objects[vx] = vxo;
    // X and P have no Type attribute, unlike the collections and documents.
    api.objects[x] = obj({{"GOid", x.c_str()}, {"Name", "X"}, {"DocumentType", "text/plain"}});
    api.objects[p] = obj({{"GOid", p.c_str()},
                          {"Name", "zr_server_pool_1"},
                          {"DocumentType", "text/plain"},
                          {"Path", "/p"}});
    auto anchor = [&](const std::string& g, const char* tanchor) {
      api.objects[g] =
          obj({{"GOid", g.c_str()}, {"Type", "Anchor"}, {"TAnchor", tanchor}, {"Name", "anchor"}});
    };
    anchor(n1, "Src");
    anchor(n2, "Src");
    anchor(n3, "Src");
    anchor(m1, "Dest");
    // N1 points at destination anchor M1, which documentOfAnchor maps to D2. N2 points at O,
    // outside the tree, and N3 has no destination, only a hint.
    api.objects[n1].insert(ZR_API_Attribute("GDest", m1.c_str()));
    api.objects[n2].insert(ZR_API_Attribute("GDest", o.c_str()));
    api.objects[n3].insert(ZR_API_Attribute("Hint", "URL:http://example.invalid/"));
    api.documentOfAnchor[m1] = d2;

    // These lists are filled from api.objects after every attribute above is set. S is listed
    // under both A and B, and its parentsOf names both.
    api.childrenOf[root] = {api.objects[a], api.objects[b]};
    api.childrenOf[a] = {api.objects[d1], api.objects[s]};
    api.childrenOf[b] = {api.objects[s], api.objects[x], api.objects[p]};
    api.childrenOf[s] = {api.objects[d2], api.objects[v]};
    api.parentsOf[a] = api.parentsOf[b] = {api.objects[root]};
    api.parentsOf[s] = {api.objects[a], api.objects[b]};
    api.parentsOf[d1] = {api.objects[a]};
    api.parentsOf[d2] = api.parentsOf[v] = {api.objects[s]};
    // History order is experimental, then the current 1.1, then 1.0.
    api.historyOf[v] = {api.objects[vx], api.objects[v], api.objects[v10]};
    api.srcAnchorsOf[d1] = {api.objects[n1], api.objects[n2], api.objects[n3]};
    api.dstAnchorsOf[d2] = {api.objects[m1]};
    api.contents[d1] = exactContent(text);
    api.contents[d2] = exactContent(binary);
    api.contents[v] = exactContent("version 1.1\n");
    api.contents[v10] = exactContent("version 1.0\n");
    // The experimental version has an empty content.
    api.contents[vx] = exactContent("");
  }
};

}  // namespace zrtest

#endif
