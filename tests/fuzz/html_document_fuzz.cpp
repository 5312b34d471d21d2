// The HTML document parser over any bytes, as a text and as a stream input,
// through a subclass whose finish hook stores nothing (it closes the anchors
// still open, as an inserter does, and answers whether that succeeded). Both
// inputs must give the same answer, stored text, head and links; every link
// lies inside the stored text (start <= end <= its length), the body offset
// too, and nothing stays pending after a parse that succeeded.
#include <sstream>
#include <string>
#include <vector>

#include "common/server/linkitems.h"
#include "common/server/newhtmlparser.h"
#include "kit/fuzzkit.h"

namespace {

class StoresNothing : public NewHTMLParser {
 protected:
  bool insert() override { return resolvePendingAnchors(); }
};

std::string bytesOf(const RString& s) { return std::string(s.chars(), s.length()); }

struct Result {
  bool parsed;
  std::string text, head;
  std::vector<std::string> links;
  bool operator==(const Result& o) const {
    return parsed == o.parsed && text == o.text && head == o.head && links == o.links;
  }
};

Result run(const std::string& doc, bool stream) {
  StoresNothing html;
  html.setBaseURL("http://h.test/dir/p.html");
  Result r;
  if (stream) {
    std::istringstream in(doc);
    r.parsed = html.parse_stream(in);
  } else {
    r.parsed = html.parse(RString(doc.data(), static_cast<int>(doc.size())));
  }
  r.text = bytesOf(html.text());
  r.head = bytesOf(html.title()) + '\1' + bytesOf(html.meta()) + '\1' + bytesOf(html.bodyAttrs()) +
           '\1' + bytesOf(html.doctype()) + '\1' + bytesOf(html.baseTarget()) + '\1' +
           std::to_string(html.bodyoffs()) + '\1' + std::to_string(html.docState());
  const int32_t length = html.text().length();
  if (html.bodyoffs() < 0 || html.bodyoffs() > length) __builtin_trap();
  if (r.parsed && !html.pending().empty()) __builtin_trap();
  for (IntrusiveListNode* n = html.links().first(); n; n = html.links().next(n)) {
    const LinkItem& item = *static_cast<const LinkItem*>(n);
    if (item.start < 0 || item.end < item.start || item.end > length) __builtin_trap();
    RString line;
    link_item_to_text(item, line);
    r.links.push_back(bytesOf(line));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string doc(reinterpret_cast<const char*>(data), size);
  if (!(run(doc, true) == run(doc, false))) __builtin_trap();
  return 0;
}
