// htmllinks: parses a document with the HTML document parser and prints its
// stored text and links, for the link oracle test (html_links_oracle.py) and
// for a look by hand.
//
//   htmllinks BASE-URL < DOCUMENT
//   htmllinks BASE-URL --batch < DOCUMENTS
//
// --batch reads many documents (kit/batchinput.h) and prints the lines of
// each, then a line "end"; the error collector is emptied before each.
// Lines, fields separated by blanks:
//   parsed <0|1> <records kept in the error collector>
//   text <stored text in hex>
//   s <start> <end> <R|A> <F|-> <address> <linkType or -> <target>
//       (a link source; R: same server, F: written as a fragment only;
//       target: how its anchor names it to a server of protocol 740, as
//       anchor_target gives it for document 0x00000001: the kind letter
//       O, D, P, M, S or B, the hint or parameters in hex and the extra
//       record lines in hex)
//   d <start> <end> <name in hex, "-" when empty>           (a destination)
// The links come in the parser's order, after the anchors still open at
// the end have been closed.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "common/errorhandler/errorcollector.h"
#include "common/server/newinshtml.h"
#include "kit/batchinput.h"
#include "kit/htmldoc.h"

namespace {

std::string hexOf(const RString& s) {
  std::string out;
  char two[3];
  for (int i = 0; i < s.length(); ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(s[i]));
    out += two;
  }
  return out.empty() ? "-" : out;
}

// The lines of one document.
void printLinks(const std::string& doc, const char* base) {
  ErrorCollector* collector = ErrorCollector::instance();
  collector->clear();
  collector->setKeepErrors(true);
  collector->setKeepWarnings(true);
  zrtest::CollectedHtml html;
  html.setBaseURL(base);
  const bool parsed = html.parse(RString(doc.data(), static_cast<int>(doc.size())));
  std::cout << "parsed " << (parsed ? 1 : 0) << " " << collector->reasons().count() << "\n";
  std::cout << "text " << hexOf(html.text()) << "\n";
  for (IntrusiveListNode* n = html.links().first(); n; n = html.links().next(n)) {
    const LinkItem& item = *static_cast<const LinkItem*>(n);
    if (item.isSource) {
      const RString address = item.uri.toString();
      std::cout << "s " << item.start << " " << item.end << " "
                << (item.uri.sameServer() ? "R " : "A ") << (item.uri.localFragment() ? "F " : "- ")
                << (address.length() ? address.chars() : "-") << " "
                << (item.linkType.length() ? item.linkType.chars() : "-") << " ";
      const AnchorTarget t = anchor_target(item, ObjectID(1u), 740, false);
      std::cout << "ODPMSB"[t.kind] << " "
                << hexOf(t.kind == AnchorTarget::kOutside ? t.hint : t.parameters) << " "
                << hexOf(t.extra) << "\n";
    } else {
      std::cout << "d " << item.start << " " << item.end << " " << hexOf(item.name) << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool batch = argc == 3 && std::string(argv[2]) == "--batch";
  if (argc != 2 && !batch) {
    std::cerr << "usage: htmllinks BASE-URL [--batch] < DOCUMENT\n";
    return 2;
  }
  std::string doc, error;
  if (!batch) {
    doc.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    printLinks(doc, argv[1]);
    return 0;
  }
  while (zrtest::nextBatchDocument(std::cin, &doc, &error)) {
    printLinks(doc, argv[1]);
    std::cout << "end\n";
  }
  if (error.empty()) return 0;
  std::cerr << "htmllinks: " << error << "\n";
  return 1;
}
