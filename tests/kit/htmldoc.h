// A NewHTMLParser for tests whose finish hook stores nothing: it counts its
// calls and closes the anchors still open, as an inserter does before it
// uses the links. linkLines() writes the links one per line:
//   source:      "s <start> <end> <R|A> <address>" and, when present,
//                " id=<hex>", " type=<linkType>", " | <attribute lines>"
//                (R: marked same-server; line feeds of the lines as ";")
//   destination: "d <start> <end> <name>" and " id=<hex>" when present
#ifndef ZR_TESTS_KIT_HTMLDOC_H
#define ZR_TESTS_KIT_HTMLDOC_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/server/linkitems.h"
#include "common/server/newhtmlparser.h"

namespace zrtest {

class CollectedHtml : public NewHTMLParser {
 public:
  int32_t inserts = 0;

 protected:
  bool insert() override {
    ++inserts;
    resolvePendingAnchors();
    return true;
  }
};

inline std::string htmlBytes(const RString& s) { return std::string(s.chars(), s.length()); }

// The lines of a list of LinkItems, of any parser.
inline std::vector<std::string> linkLines(const IntrusiveList& links) {
  std::vector<std::string> out;
  for (IntrusiveListNode* n = links.first(); n; n = links.next(n)) {
    const LinkItem& item = *static_cast<const LinkItem*>(n);
    std::string line = std::string(item.isSource ? "s " : "d ") + std::to_string(item.start) + " " +
                       std::to_string(item.end) + " ";
    if (item.isSource)
      line += std::string(item.uri.sameServer() ? "R " : "A ") + htmlBytes(item.uri.toString());
    else
      line += htmlBytes(item.name);
    if (item.id != ObjectID()) line += " id=" + htmlBytes(item.id.toString());
    if (item.linkType.length() > 0) line += " type=" + htmlBytes(item.linkType);
    if (item.attributes.length() > 0) {
      std::string attrs = htmlBytes(item.attributes);
      for (char& c : attrs)
        if (c == '\n') c = ';';
      line += " | " + attrs;
    }
    out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> linkLines(const NewHTMLParser& html) {
  return linkLines(html.links());
}

}  // namespace zrtest

#endif
