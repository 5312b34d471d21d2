/*
 * Builds the text of each kind of tag insertion, either in the HTML form of a rendered page or in
 * the tag form of the editable text, and splices a list of insertions into a stored document text.
 * Each constructor fixes the text once; HTML values are quoted through htmlQuotedValue, and
 * optional decorator texts can surround anchor tags. mergeTagInsertions takes the insertions out
 * of their list and orders them with lessThan. It passes each run at one offset through
 * NestingRepair, then advances the body offset and copies the text and the insertion texts into
 * one buffer, with the map text at the body start.
 */
#include "common/server/taginsertion.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"

// Example: say "hi" holds no single quote and becomes 'say "hi"'; it's "x" holds both quotes and
// becomes "it's &quot;x&quot;".
RString htmlQuotedValue(const RString& value) {
  const bool dq = value.index('"') >= 0;
  if (!dq) return RString("\"") + value + "\"";
  if (value.index('\'') < 0) return RString("'") + value + "'";
  RString out("\"");
  out.reserve(value.length() + 16);
  for (int i = 0; i < value.length(); ++i) {
    if (value[i] == '"')
      out += "&quot;";
    else
      out += value[i];
  }
  out += '"';
  return out;
}

bool htmlSafeAttributeName(const RString& name) {
  if (name.length() == 0) return false;
  for (int i = 0; i < name.length(); ++i) {
    switch (name[i]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f':
      case '"':
      case '\'':
      case '<':
      case '>':
      case '/':
      case '=':
        return false;
      default:
        break;
    }
  }
  return true;
}

TagInsertion::TagInsertion(uint32_t o, ObjectID id, int32_t k, bool h)
    : offset(o), anchorId(id), kind(k), html(h) {}

// In the HTML form, kinds compare by their enum values, so at one offset a SRC attribute (1)
// precedes an end tag (3) and an image (6). In the editable form, a start counts as less than
// anything at its offset or later, and anything else is less than an end at its own offset.
bool TagInsertion::lessThan(const IntrusiveListNode* node) const {
  const TagInsertion* other = static_cast<const TagInsertion*>(node);
  if (html) {
    if (offset == other->offset) return kind < other->kind;
    return offset < other->offset;
  }
  if (isAnchorStart()) return offset <= other->offset;
  return (offset == other->offset && other->isAnchorEnd()) || offset < other->offset;
}

namespace {

// With no decorator the decorated parts are empty and the tag keeps its plain HTML form.
RString decorated(AnchorTagDecorator* d, RString (AnchorTagDecorator::*op)(const RString&),
                  const RString& record) {
  return d ? (d->*op)(record) : RString();
}

}  // namespace

AnchorNameInsertion::AnchorNameInsertion(uint32_t o, ObjectID id, const RString& name, bool h)
    : TagInsertion(o, id, KindAnchorName, h) {
  if (h)
    text = RString("<A Name=") + htmlQuotedValue(name) + ">";
  else
    text = RString("<as id=\"") + id.toString() + "\" key=\"" + name + "\">";
}

AnchorNameInsertion::AnchorNameInsertion(uint32_t o, ObjectID id, const RString& record,
                                         const RString& name, bool h, AnchorTagDecorator* d)
    : TagInsertion(o, id, KindAnchorName, h) {
  if (!h) return;
  text = decorated(d, &AnchorTagDecorator::destinationStartPrefix, record) +
         "<A Name=" + htmlQuotedValue(name) +
         decorated(d, &AnchorTagDecorator::destinationStartAttributes, record) + ">";
}

// attrs is written as given right after "<A ", so a non-empty attrs needs its own trailing blank.
// rel is null for the forms without REL. Example: empty attrs, rel "next" and target "x" give <A
// REL="next" HREF="x">.
void AnchorHrefInsertion::build_(const RString& target, const RString& attrs, const RString* rel) {
  if (html) {
    text = RString("<A ") + attrs;
    if (rel) text += RString("REL=") + htmlQuotedValue(*rel) + " ";
    text += RString("HREF=") + htmlQuotedValue(target) + ">";
  } else {
    text = RString("<as id=\"") + anchorId.toString() + "\" dhint=\"" + target + "\"";
    if (rel) text += RString(" type=\"") + *rel + "\"";
    text += ">";
  }
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, ObjectID dest,
                                         const RString& attrs, const RString& rel, bool h)
    : TagInsertion(o, id, KindAnchorHref, h) {
  build_(dest.toString(), attrs, &rel);
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, ObjectID dest,
                                         const RString& attrs, bool h)
    : TagInsertion(o, id, KindAnchorHref, h) {
  build_(dest.toString(), attrs, nullptr);
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, const RString& href,
                                         const RString& attrs, const RString& rel, bool h)
    : TagInsertion(o, id, KindAnchorHref, h) {
  build_(href, attrs, &rel);
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, const RString& href,
                                         const RString& attrs, bool h)
    : TagInsertion(o, id, KindAnchorHref, h) {
  build_(href, attrs, nullptr);
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, const RString& record,
                                         const RString& href, const RString& attrs,
                                         const RString& rel, bool h, AnchorTagDecorator* d)
    : TagInsertion(o, id, KindAnchorHref, h) {
  if (!h) return;
  // The decorator's prefix stands before the tag, and its attributes stand inside it just before
  // the '>'.
  text = decorated(d, &AnchorTagDecorator::sourceStartPrefix, record) + "<A " + attrs +
         "REL=" + htmlQuotedValue(rel) + " HREF=" + htmlQuotedValue(href) +
         decorated(d, &AnchorTagDecorator::sourceStartAttributes, record) + ">";
}

AnchorHrefInsertion::AnchorHrefInsertion(uint32_t o, ObjectID id, const RString& record,
                                         const RString& href, const RString& attrs, bool h,
                                         AnchorTagDecorator* d)
    : TagInsertion(o, id, KindAnchorHref, h) {
  if (!h) return;
  text = decorated(d, &AnchorTagDecorator::sourceStartPrefix, record) + "<A " + attrs +
         "HREF=" + htmlQuotedValue(href) +
         decorated(d, &AnchorTagDecorator::sourceStartAttributes, record) + ">";
}

AnchorEndInsertion::AnchorEndInsertion(uint32_t o, ObjectID id, bool h)
    : TagInsertion(o, id, KindAnchorEnd, h) {
  text = h ? RString("</A>") : RString("<ae id=\"") + id.toString() + "\">";
}

AnchorEndInsertion::AnchorEndInsertion(uint32_t o, ObjectID id, const RString& record, bool h,
                                       AnchorTagDecorator* d)
    : TagInsertion(o, id, KindAnchorEnd, h) {
  if (!h) return;
  const RString tanchor = valueOf(record, "TAnchor=");
  text = RString("</A>") + decorated(d,
                                     tanchor == "Src" ? &AnchorTagDecorator::sourceEndSuffix
                                                      : &AnchorTagDecorator::destinationEndSuffix,
                                     record);
}

ImageTagInsertion::ImageTagInsertion(uint32_t o, ObjectID id, const RString& href,
                                     const RString& attrs, bool h)
    : TagInsertion(o, id, KindImage, h) {
  if (h)
    text = RString("<IMG ") + attrs + "SRC=" + htmlQuotedValue(href) + ">";
  else
    text = RString("<inline id=\"") + id.toString() + "\" dhint=\"" + href + "\">";
}

SrcAttributeInsertion::SrcAttributeInsertion(uint32_t o, ObjectID id, const RString& href,
                                             const RString& name, const RString& usemap, bool h)
    : TagInsertion(o, id, KindSrcAttribute, h) {
  // usemap is appended after the quoted value just as the caller built it.
  if (name.length() == 0)
    text = RString(" SRC=") + htmlQuotedValue(href);
  else
    text = RString(" ") + name + "=" + htmlQuotedValue(href) + usemap;
}

AppletCodeInsertion::AppletCodeInsertion(uint32_t o, ObjectID id, const RString& href,
                                         const RString& codebase, const RString& code, bool h)
    : TagInsertion(o, id, KindAppletCode, h) {
  if (code.length() > 0) {
    if (codebase.length() > 0) text = RString(" CODEBASE=") + htmlQuotedValue(codebase);
    text += RString(" CODE=") + htmlQuotedValue(code);
    return;
  }
  // Example: "lib/app/Main.class" splits at its last '/' into CODEBASE="lib/app" and
  // CODE="Main.class". "/Main.class" gives only CODE="Main.class", and an href without '/' is the
  // code itself.
  int slash = -1;
  for (int i = 0; i < href.length(); ++i)
    if (href[i] == '/') slash = i;
  if (slash < 0)
    text = RString(" CODE=") + htmlQuotedValue(href);
  else if (slash == 0)
    text = RString(" CODE=") + htmlQuotedValue(href.substrFrom(1));
  else
    text = RString(" CODEBASE=") + htmlQuotedValue(RString(href.chars(), slash)) +
           " CODE=" + htmlQuotedValue(href.substrFrom(slash + 1));
}

namespace {

typedef std::unique_ptr<TagInsertion> Owned;

// Step 1 of the merge: the sorted insertions with the nesting of anchors
// that meet at one offset repaired.
class NestingRepair {
 public:
  // Appends to the caller's out vector. Calls must come in offset order so that open_ matches the
  // anchors out has started.
  explicit NestingRepair(std::vector<Owned>& out) : out_(out) {}

  // Only open_ changes here, so a lone end goes out even when it closes nothing.
  void alone(Owned ins) {
    if (ins->isAnchorStart())
      open_.insert(ins->anchorId.value());
    else if (ins->isAnchorEnd())
      open_.erase(ins->anchorId.value());
    out_.push_back(std::move(ins));
  }

  // items share one offset and arrive in lessThan order: ends before starts, images last. An end
  // whose start is not open is held, since its start may follow in this group and make an empty
  // anchor. Held ends left unmatched are destroyed with held.
  void group(std::vector<Owned>& items) {
    const uint32_t at = items.front()->offset;
    std::vector<Owned> held, pairs, dests, srcs;
    for (Owned& ins : items) {
      switch (ins->kind) {
        case TagInsertion::KindSrcAttribute:
        case TagInsertion::KindAppletCode:
          out_.push_back(std::move(ins));
          break;
        case TagInsertion::KindAnchorEnd:
          if (open_.erase(ins->anchorId.value()) > 0)
            out_.push_back(std::move(ins));
          else
            held.push_back(std::move(ins));
          break;
        case TagInsertion::KindAnchorName:
        case TagInsertion::KindAnchorHref: {
          const bool dest = ins->kind == TagInsertion::KindAnchorName;
          Owned end = takeHeld_(held, ins->anchorId);
          // A start whose end is in this group is an empty anchor. A destination goes out at once
          // with its end; a source pair waits in pairs to wrap an image.
          if (end) {
            std::vector<Owned>& to = dest ? out_ : pairs;
            to.push_back(std::move(ins));
            to.push_back(std::move(end));
          } else {
            (dest ? dests : srcs).push_back(std::move(ins));
          }
          break;
        }
        case TagInsertion::KindImage:
          // pairs only grows by a start and its end together, so pairs[0] and pairs[1] are one
          // anchor.
          if (!pairs.empty()) {
            Owned start = std::move(pairs[0]);
            Owned end = std::move(pairs[1]);
            pairs.erase(pairs.begin(), pairs.begin() + 2);
            out_.push_back(std::move(start));
            out_.push_back(std::move(ins));
            out_.push_back(std::move(end));
          } else if (!srcs.empty()) {
            for (Owned& d : dests) {
              const ObjectID id = d->anchorId;
              out_.push_back(std::move(d));
              out_.push_back(Owned(new AnchorEndInsertion(at, id, true)));
            }
            dests.clear();
            Owned first = std::move(srcs.front());
            srcs.erase(srcs.begin());
            closeOrOpen_(std::move(first), !srcs.empty(), at);
            out_.push_back(std::move(ins));
          } else {
            out_.push_back(std::move(ins));
          }
          break;
        default:
          break;  // unknown kind: dropped
      }
    }
    // Example: two destinations and no pairs or sources: the first is closed empty, while the
    // second stays open and its id goes into open_.
    for (size_t i = 0; i < dests.size(); ++i)
      closeOrOpen_(std::move(dests[i]), i + 1 < dests.size() || !pairs.empty() || !srcs.empty(),
                   at);
    for (Owned& p : pairs) out_.push_back(std::move(p));
    for (size_t i = 0; i < srcs.size(); ++i)
      closeOrOpen_(std::move(srcs[i]), i + 1 < srcs.size(), at);
  }

 private:
  static Owned takeHeld_(std::vector<Owned>& held, ObjectID id) {
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i]->anchorId == id) {
        Owned end = std::move(held[i]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        return end;
      }
    }
    return Owned();
  }

  // With close set, an HTML end is written at the shared offset. Otherwise the anchor stays open
  // until an end in a later group or a lone end.
  void closeOrOpen_(Owned start, bool close, uint32_t at) {
    const ObjectID id = start->anchorId;
    out_.push_back(std::move(start));
    if (close)
      out_.push_back(Owned(new AnchorEndInsertion(at, id, true)));
    else
      open_.insert(id.value());
  }

  std::vector<Owned>& out_;
  std::unordered_set<uint32_t> open_;
};

}  // namespace

RString mergeTagInsertions(const RString& text, IntrusiveList& insertions, const RString& mapText,
                           uint32_t& bodyOffset) {
  // The order of lessThan, sorted in an array (insertions equal under it
  // keep their list order); the list's own sort would find it in order.
  std::vector<Owned> sorted;
  sorted.reserve(static_cast<size_t>(insertions.count()));
  // Each node leaves the list under a unique_ptr, so the list ends up empty. Every insertion then
  // ends in out or is destroyed inside NestingRepair, and out deletes its own when the merge
  // returns.
  while (IntrusiveListNode* n = insertions.removeFirst())
    sorted.push_back(Owned(static_cast<TagInsertion*>(n)));
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Owned& a, const Owned& b) { return a->lessThan(b.get()); });

  std::vector<Owned> out;
  out.reserve(sorted.size() + 16);
  NestingRepair repair(out);
  for (size_t i = 0; i < sorted.size();) {
    // j ends just past the run that shares sorted[i]'s offset; a run of one skips the grouping.
    size_t j = i + 1;
    while (j < sorted.size() && sorted[j]->offset == sorted[i]->offset) ++j;
    if (j == i + 1) {
      repair.alone(std::move(sorted[i]));
    } else {
      std::vector<Owned> items;
      items.reserve(j - i);
      for (size_t k = i; k < j; ++k) items.push_back(std::move(sorted[k]));
      repair.group(items);
    }
    i = j;
  }

  // Example: with the body at 200, insertions of 10 bytes at 50 and 12 at 150 give bodyOffset 222.
  // One at 200 is not counted, because the map is placed before it. Ends that NestingRepair
  // generated count too, since they are in out.
  const uint32_t bodyIn = bodyOffset;
  // The + 1 leaves room for the closing line feed.
  size_t total = static_cast<size_t>(mapText.length()) + static_cast<size_t>(text.length()) + 1;
  for (const Owned& ins : out) {
    total += static_cast<size_t>(ins->text.length());
    if (ins->offset < bodyIn) {
      bodyOffset += static_cast<uint32_t>(ins->text.length());
      if (verbose_flag)
        std::fprintf(stderr, "IN HEAD:%u\nLength of rep:%d\n", ins->offset, ins->text.length());
    }
  }
  if (verbose_flag) std::fprintf(stderr, "bodyoffset:%u\n", bodyOffset);

  const uint32_t length = static_cast<uint32_t>(text.length());
  RString merged;
  merged.reserve(static_cast<int>(total));
  uint32_t pos = 0;
  // Copies only forward and never past the text's end, so pos never decreases.
  auto copyUpTo = [&](uint32_t to) {
    if (to > length) to = length;
    if (to > pos) merged.append(text.chars() + pos, static_cast<int>(to - pos));
    if (to > pos) pos = to;
  };
  bool mapPlaced = false;
  auto placeMap = [&]() {
    copyUpTo(bodyIn);
    merged += mapText;
    mapPlaced = true;
  };
  for (const Owned& ins : out) {
    // The map goes in before the first insertion at or after the original body offset; if there is
    // none, it follows all insertions.
    if (!mapPlaced && ins->offset >= bodyIn) placeMap();
    copyUpTo(ins->offset);
    merged += ins->text;
    // This only matters for an offset past the text's end: pos then exceeds length, no more text
    // is copied, and later insertions follow one another.
    if (ins->offset > pos) pos = ins->offset;
  }
  if (!mapPlaced) placeMap();
  copyUpTo(length);
  // An empty text gets no line feed.
  if (length > 0 && text[static_cast<int>(length) - 1] != '\n') merged += '\n';
  return merged;
}
