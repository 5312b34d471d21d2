// Link item lists as the HTML insertion keeps them between its steps: the
// text read into a list, written back and read again. What the reader made
// of any text survives: the second list holds the same items with the same
// fields, and no reader moves past the text. The addresses are compared
// only by their same-server mark: whether an address reads back as it was
// printed is the URI's own round trip, which its target checks.
#include <string>

#include "common/errorhandler/errorcollector.h"
#include "common/server/linkitems.h"

namespace {

void sameItem(const LinkItem& a, const LinkItem& b) {
  if (a.id != b.id || a.isSource != b.isSource || a.name != b.name ||
      a.attributes != b.attributes || a.start != b.start || a.end != b.end ||
      a.linkType != b.linkType)
    __builtin_trap();
  if (a.uri.valid() && b.uri.valid() && a.uri.sameServer() != b.uri.sameServer()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  ErrorCollector::instance()->setKeepWarnings(false);
  const RString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  IntrusiveList first, second;
  link_items_from_text(first, text);
  RString written;
  link_items_to_text(first, written);
  link_items_from_text(second, written);
  if (second.count() != first.count()) __builtin_trap();
  for (IntrusiveListNode *a = first.first(), *b = second.first(); a != nullptr;
       a = first.next(a), b = second.next(b))
    sameItem(*static_cast<LinkItem*>(a), *static_cast<LinkItem*>(b));
  first.clear();
  second.clear();

  int32_t pos = 0;
  while (LinkItem* item = link_item_from_text(pos, text)) {
    delete item;
    if (pos > text.length()) __builtin_trap();
  }
  return 0;
}
