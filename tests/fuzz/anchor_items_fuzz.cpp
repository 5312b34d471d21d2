// Anchor item lists of the editable text format: the text read into a
// list, written back, read and written again. What the reader made of any
// text is stable, no item ends before it starts, and no reader moves past
// the text.
#include <string>

#include "common/server/linkitems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const RString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  IntrusiveList list;
  anchor_items_from_text(list, text);
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n)) {
    const AnchorItem* item = static_cast<const AnchorItem*>(n);
    if (item->end < item->start) __builtin_trap();
  }
  RString written;
  anchor_items_to_text(list, written);
  anchor_items_from_text(list, written);
  RString again;
  anchor_items_to_text(list, again);
  if (again != written) __builtin_trap();
  list.clear();

  int32_t pos = 0;
  while (AnchorItem* item = anchor_item_from_text(pos, text)) {
    delete item;
    if (pos > text.length()) __builtin_trap();
  }
  return 0;
}
