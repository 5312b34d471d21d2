// apiexample: a client of the session server that uses nothing but the
// client API's public headers, as a program of its own would.
//
//   apiexample HOST PORT USER NAME   (USER's password on standard input)
//
// It connects, identifies as USER, inserts the collection NAME below the
// root collection and in it the HTML document NAME-page, reads the
// document's stored text back, and finds the document by its name. It
// prints one line per step and exits 0 when every step worked; otherwise it
// prints the failed step's reasons on standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "api/cplusplus/public/zr_api.h"

namespace {

// True, with the reasons on standard error, when the step failed.
bool failed(const char* step, const ZR_API_Error& error) {
  if (!error.error()) return false;
  std::fprintf(stderr, "%s failed:\n", step);
  for (int i = 0; i < error.count(); ++i) {
    ZR_API_Reason reason;
    error.reason(i, reason);
    std::fprintf(stderr, "  %d.%d: %s\n", reason.source(), reason.code(),
                 reason.description("en").string());
  }
  return true;
}

std::string valueOf(const ZR_API_Object& object, const char* key) {
  ZR_API_String value;
  return object.value(key, value) ? value.string() : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER NAME (the password on standard input)\n",
                 argv[0]);
    return 2;
  }
  const std::string name = argv[4];
  std::string password;
  std::getline(std::cin, password);

  // The library first: the reasons' texts are found beside the program.
  ZR_API_init_In init;
  init.argv0 = argv[0];
  ZR_API::init(init);

  std::unique_ptr<ZR_API> api = ZR_API::connect(argv[1], std::atoi(argv[2]));
  ZR_API_identify_In who;
  who.user = argv[3];
  who.password = password.c_str();
  if (failed("identify", api->identify(who).error)) return 1;
  std::printf("identified as %s\n", argv[3]);

  // A collection below the root collection, which the empty parent names.
  ZR_API_insertCollection_In collection;
  collection.object.insert(ZR_API_Attribute("Name", name.c_str()));
  collection.object.insert(ZR_API_Attribute("Title", ("en:" + name).c_str()));
  collection.parent = "";
  const ZR_API_insertCollection_Out madeCollection = api->insertCollection(collection);
  if (failed("insertCollection", madeCollection.error)) return 1;
  std::printf("collection %s\n", valueOf(madeCollection.object, "GOid").c_str());

  // An HTML document in it, with its text as content.
  const std::string page = name + "-page";
  const std::string text = "<html><head><title>" + page + "</title></head><body><p>Hello from " +
                           name + ".</p></body></html>\n";
  ZR_API_insertDocument_In document;
  document.object.insert(ZR_API_Attribute("Name", page.c_str()));
  document.object.insert(ZR_API_Attribute("Title", ("en:" + page).c_str()));
  document.object.insert(ZR_API_Attribute("DocumentType", "text"));
  document.object.insert(ZR_API_Attribute("MimeType", "text/html"));
  document.parent = name.c_str();
  document.content = ZR_API_Content(ZR_API_String(text.data(), int(text.size())));
  const ZR_API_insertDocument_Out madeDocument = api->insertDocument(document);
  if (failed("insertDocument", madeDocument.error)) return 1;
  const std::string id = valueOf(madeDocument.object, "GOid");
  std::printf("document %s\n", id.c_str());

  // Its stored text (options 2: as stored, not rendered), read to its end.
  ZR_API_content_In read;
  read.object = id.c_str();
  read.options = 2;
  ZR_API_content_Out got = api->content(read);
  if (failed("content", got.error)) return 1;
  std::string back;
  char buffer[4096];
  int n;
  while ((n = got.content.read(buffer, int(sizeof buffer))) > 0) back.append(buffer, size_t(n));
  if (n < 0 && failed("reading the content", got.content.error())) return 1;
  std::printf("content %zu bytes, %s\n", back.size(),
              back.find("Hello from " + name) != std::string::npos ? "the text sent" : "other");

  // The document found by its name.
  ZR_API_find_In find;
  find.keyQuery = ("Name=" + page).c_str();
  find.languages.insert("en");
  find.pageSize = 10;
  const ZR_API_find_Out found = api->find(find);
  if (failed("find", found.error)) return 1;
  ZR_API_Object first;
  if (found.objects.count() != 1 || !found.objects.object(0, first) ||
      valueOf(first, "GOid") != id) {
    std::fprintf(stderr, "find: %d objects, not the document\n", found.objects.count());
    return 1;
  }
  std::printf("found %s\n", valueOf(first, "GOid").c_str());
  return 0;
}
