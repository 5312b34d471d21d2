// EditStub: the editable text of a document, its anchors as tags.
#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <string>
#include <vector>

#include "common/errorhandler/errortexts.h"
#include "common/kestova/recordtext.h"
#include "common/server/anchortextparser.h"
#include "common/server/editstub.h"

namespace {

RString underscored(RString text) { return text.replaceChar(' ', '_'); }

bool readTextPosition(const RString& record, uint32_t& start, uint32_t& end) {
  unsigned a = 0, b = 0;
  if (std::sscanf(valueOf(record, "Position=").chars(), "0x%x 0x%x", &a, &b) != 2) return false;
  start = a;
  end = b;
  return true;
}

bool hasLine(const RString& record, const char* key) {
  RString v;
  return valueOf(record, key, v);
}

// The "Parent=" value's first token up to the first '+', and a blank; empty
// when the record has no "Parent=" line.
RString parentPrefix(const RString& record) {
  RString parent;
  if (!valueOf(record, "Parent=", parent)) return RString();
  int i = 0;
  while (i < parent.length() && parent[i] == '+') ++i;
  int j = i;
  while (j < parent.length() && parent[j] != '+') ++j;
  return RString(parent.chars() + i, j - i) + " ";
}

// The stored text with the sorted insertions spliced in at their offsets
// (offsets past the end stand at the end), a line feed added to a text
// that does not end with one. The insertions stay in the list.
RString mergeEditable(const RString& text, const IntrusiveList& insertions) {
  RString out;
  int32_t extra = 0;
  for (IntrusiveListNode* n = insertions.first(); n != nullptr; n = insertions.next(n))
    extra += static_cast<TagInsertion*>(n)->text.length();
  out.reserve(text.length() + extra + 1);
  uint32_t pos = 0;
  const uint32_t length = static_cast<uint32_t>(text.length());
  for (IntrusiveListNode* n = insertions.first(); n != nullptr; n = insertions.next(n)) {
    const TagInsertion* tag = static_cast<const TagInsertion*>(n);
    const uint32_t at = tag->offset < length ? tag->offset : length;
    if (at > pos) out.append(text.chars() + pos, static_cast<int>(at - pos));
    if (at > pos) pos = at;
    out += tag->text;
  }
  if (pos < length) out.append(text.chars() + pos, static_cast<int>(length - pos));
  // The final line feed is the text's own: one is added when the text
  // lacks it, whatever tag the merge put behind it.
  if (length > 0 && text[static_cast<int>(length) - 1] != '\n') out += '\n';
  return out;
}

// An error report kept rather than written.
class KeptReport : public MessageReporter {
 public:
  bool error(const RString& text) override {
    if (first.length() == 0) first = text;
    return true;
  }
  RString first;
};

// The start tag of an anchor read back, in the editable form it was
// written with.
RString startTagOf(const AnchorItem& item) {
  const uint32_t at = static_cast<uint32_t>(item.start);
  if (!item.isSource) return AnchorNameInsertion(at, item.id, item.keyOrHint, false).text;
  if (item.linkType == "inline")
    return ImageTagInsertion(at, item.id, item.keyOrHint, RString(), false).text;
  if (item.linkType.length() == 0)
    return AnchorHrefInsertion(at, item.id, item.keyOrHint, RString(), false).text;
  return AnchorHrefInsertion(at, item.id, item.keyOrHint, RString(), item.linkType, false).text;
}

// "offset tag" lines of tags, sorted: compared as multisets.
std::vector<std::string> tagLines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string tagLine(uint32_t offset, const RString& text) {
  return std::to_string(offset) + " " +
         std::string(text.chars(), static_cast<size_t>(text.length()));
}

// Whether merged, the stored text with the sorted insertions (not yet
// consumed) in their editable form, reads back as exactly that text and
// those anchors. Otherwise why gets the reason: a key, hint or type that
// holds a double quote, or document text that reads as a tag or entry of
// the format.
bool readsBack(const RString& text, const IntrusiveList& insertions, const RString& merged,
               RString& why) {
  AnchorTextParser parser;
  KeptReport report;
  int32_t pos = 0;
  if (!parser.parse(merged, pos, report)) {
    why = report.first;
    return false;
  }
  if (pos < merged.length()) {
    why = "a second <title> in the text";
    return false;
  }
  RString joined = parser.joinText();
  RString expected = text;
  if (expected.length() > 0 && expected[expected.length() - 1] != '\n') expected += '\n';
  std::vector<std::string> written, read;
  for (IntrusiveListNode* n = insertions.first(); n != nullptr; n = insertions.next(n)) {
    const TagInsertion* tag = static_cast<const TagInsertion*>(n);
    written.push_back(tagLine(tag->offset < static_cast<uint32_t>(text.length())
                                  ? tag->offset
                                  : static_cast<uint32_t>(text.length()),
                              tag->text));
  }
  for (IntrusiveListNode* n = parser.anchors.first(); n != nullptr; n = parser.anchors.next(n)) {
    const AnchorItem* item = static_cast<const AnchorItem*>(n);
    read.push_back(tagLine(static_cast<uint32_t>(item->start), startTagOf(*item)));
    if (item->linkType != "inline")
      read.push_back(
          tagLine(static_cast<uint32_t>(item->end), AnchorEndInsertion(0, item->id, false).text));
  }
  // The reader gives the first title tag back in lower case ("<TITLE>" is
  // stored again as "<title>"): that change alone refuses nothing. The kept
  // text may be shorter than the stored one (a tag or entry dropped before
  // the title), so the tag is looked for in it only where it fits.
  std::string want(expected.chars(), static_cast<size_t>(expected.length()));
  const std::string got(joined.chars(), static_cast<size_t>(joined.length()));
  size_t at = 0;
  while (at + 7 <= want.size() && strncasecmp(want.c_str() + at, "<title>", 7) != 0) ++at;
  if (at + 7 <= want.size() && at + 7 <= got.size() && got.compare(at, 7, "<title>") == 0)
    want.replace(at, 7, "<title>");
  if (got != want || parser.openAnchors.count() > 0 || tagLines(written) != tagLines(read)) {
    why = "the text or an anchor reads back otherwise";
    return false;
  }
  return true;
}

RString objectIdEntry(ObjectID document) {
  return RString(editformat::kObjectIdEntry) + document.toString() + editformat::kEntryCloser;
}

RString pathEntry(const RString& path) {
  return RString(editformat::kPathEntry) + path + editformat::kEntryCloser;
}

// The line of a "<title>" tag at the start of text set to title.
void repairTitle(RString& text, const RString& title) {
  const int lt = text.index('<');
  if (lt < 0) return;
  const int gt = text.index('>', lt);
  if (gt < 0) return;
  RString tag(text.chars() + lt + 1, gt - lt - 1);
  if (tag.toLower() != "title") return;
  const int nextLt = text.index('<', gt);
  const int nl = text.index('\n', gt);
  int end = nextLt;
  if (end < 0 || (nl >= 0 && nl < end)) end = nl;
  if (end < 0) return;
  const RString current(text.chars() + gt + 1, end - gt - 1);
  if (current == title) return;
  text = RString(text.chars(), gt + 1) + title + text.substrFrom(end);
}

}  // namespace

void EditStub::anchorTags(ObjectID document, IntrusiveList& insertions, bool globalKeys,
                          MessageReporter* given, AnchorFilter* filter) {
  MessageReporter& reporter = chooseReporter(given, echoMessages());
  ObjIdArray ids;
  if (!anchors(document, ids)) {
    if (reporter.error(RString("can't fetch anchors: ") + errorDescription(error()))) return;
    ids = ObjIdArray();
  }
  RStringArray records;
  if (!ObjectByIdQuery(ids, RString(), records, 0)) {
    if (reporter.error(RString("can't fetch anchors: ") + errorDescription(error()))) return;
  }
  const int32_t count = ids.count() < records.count() ? ids.count() : records.count();
  for (int32_t i = 0; i < count; ++i) {
    const ObjectID id = ids[i];
    const RString& record = records[i];
    RString tanchor;
    const bool textAnchor = valueOf(record, "TAnchor=", tanchor);
    bool source = false;
    RString key, linkType, destination;
    if (!textAnchor) {
      ObjectID first, second;
      if (!dstOfSrc(id, first, second)) {
        key = valueOf(record, "Title=");
      } else {
        source = true;
        if (second.value() == 0) {
          RString dest;
          if (GetObject(first, dest)) key = valueOf(dest, "Hint=");
        } else {
          ObjIdArray one;
          one.append(second);
          RStringArray found;
          if (ObjectByIdQuery(one, RString(), found, 1) && found.count() > 0)
            key = parentPrefix(found[0]) + valueOf(found[0], "Title=");
        }
        linkType = valueOf(record, "LinkType=");
      }
    } else if (tanchor != "Src") {
      if (globalKeys)
        key = underscored(valueOf(record, "GOid="));
      else if (!valueOf(record, "Title=", key) && !valueOf(record, "Keyword=", key))
        key = underscored(valueOf(record, "GOid="));
    } else {
      source = true;
      linkType = valueOf(record, "LinkType=");
      RString destText;
      if (valueOf(record, "Dest=", destText)) {
        ObjIdArray one;
        one.append(ObjectID(destText));
        RStringArray found;
        if (ObjectByIdQuery(one, RString(), found, 1) && found.count() > 0) {
          destination = found[0];
          if (hasLine(destination, "Serv=")) {
            key = underscored(valueOf(destination, "GOid="));
          } else {
            RStringArray names;
            allValuesOf(destination, "Name=", names);
            if (!shortestText(names, key)) {
              if (globalKeys) {
                key = underscored(valueOf(destination, "GOid="));
              } else {
                RString title = valueOf(destination, "Title=");
                if (title.length() == 0) title = valueOf(destination, "Keyword=");
                key = parentPrefix(destination) + title;
              }
            }
          }
        }
      } else if (!globalKeys) {
        key = valueOf(record, "Hint=");
      }
    }

    if (!hasLine(record, "Position=")) continue;
    if (source && key.length() == 0) continue;
    uint32_t start = 0, end = 0;
    if (!readTextPosition(record, start, end)) {
      if (reporter.error("Error in Anchor-Position")) return;
      continue;
    }
    if (filter && !filter->accept(record, destination, key, RString(), RString())) continue;
    if (!source) {
      insertions.prepend(new AnchorNameInsertion(start, id, key, false));
      insertions.append(new AnchorEndInsertion(end, id, false));
    } else if (linkType == "inline") {
      insertions.prepend(new ImageTagInsertion(start, id, key, RString(), false));
    } else {
      if (linkType.length() == 0)
        insertions.prepend(new AnchorHrefInsertion(start, id, key, RString(), false));
      else
        insertions.prepend(new AnchorHrefInsertion(start, id, key, RString(), linkType, false));
      insertions.append(new AnchorEndInsertion(end, id, false));
    }
  }
}

bool EditStub::editableForm(const RString& text, const IntrusiveList& insertions, RString& out,
                            RString& why) {
  const RString merged = mergeEditable(text, insertions);
  if (!readsBack(text, insertions, merged, why)) return false;
  out = merged;
  return true;
}

bool EditStub::editableText(ObjectID document, const RString& text, bool globalKeys,
                            AnchorFilter* filter, RString& out) {
  IntrusiveList insertions;
  anchorTags(document, insertions, globalKeys, nullptr, filter);
  insertions.sort();
  RString why;
  const bool given = editableForm(text, insertions, out, why);
  insertions.clear();
  if (!given)
    chooseReporter(nullptr, echoMessages())
        .error(RString("Error: the editable text of ") + document.toString() +
               " would not read back: " + why);
  return given;
}

bool EditStub::getTextWithAnchors(const RString& path, ObjectID document, RString& out,
                                  bool globalKeys, AnchorFilter* filter) {
  out = RString();
  RString text;
  if (!getText_whole(RString("ObjectID=") + document.toString() + "\nPath=" + path, text))
    return false;
  return editableText(document, text, globalKeys, filter, out);
}

bool EditStub::getEditableText(const RString& path, ObjectID document, RString& out, bool headers) {
  if (!getTextWithAnchors(path, document, out, false, nullptr)) return false;
  if (headers) out += objectIdEntry(document) + "\n" + pathEntry(path);
  return true;
}

bool EditStub::checkOutText(ObjectID document, RString& out, bool headers) {
  out = RString();
  RString record;
  if (!GetAndLock(document, record)) return false;
  const RString path = valueOf(record, "Path=");
  RString title = valueOf(record, "Title=");
  title = title.length() > 3 ? title.substrFrom(3) : RString();
  const int lt = title.index('<');
  if (lt >= 0) title = RString(title.chars(), lt);
  // From here on every refusal gives the lock back.
  RString text;
  if (!getText_whole(record, text) || !editableText(document, text, false, nullptr, out)) {
    Unlock(document);
    return false;
  }
  if (headers) out += objectIdEntry(document) + pathEntry(path);
  repairTitle(out, title);
  return true;
}
