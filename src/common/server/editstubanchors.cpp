// EditStub: a stored document's anchors as tag insertions, client-side image
// maps and image sizes through the document cache server.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/errorhandler/errortexts.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/contenttypeguesser.h"
#include "common/server/editstub.h"
#include "common/utils/socket.h"

namespace {

const int kImageBytes = 1024;

// Global ids are used as names and fragments with their blank turned into "_", so "0x0000001a
// 0x00000b2c" becomes one token "0x0000001a_0x00000b2c".
RString blanksToUnderscores(RString text) { return text.replaceChar(' ', '_'); }

// The eight digits of the second number of a global id "0x%08x 0x%08x".
RString goidSuffix(const RString& record) {
  const RString goid = valueOf(record, "GOid=");
  // "0x", eight digits, a blank and "0x" make 13 characters, so the text from index 13 is the
  // second number's digits; a value of 13 characters or fewer gives the empty text.
  return goid.length() > 13 ? goid.substrFrom(13) : RString();
}

bool readPosition(const RString& record, uint32_t& start, uint32_t& end) {
  unsigned a = 0, b = 0;
  // Both numbers must read as hex; a value in imageMap's shape form ("Rect 0.1 ...") answers false
  // and leaves start and end as they were.
  if (std::sscanf(valueOf(record, "Position=").chars(), "0x%x 0x%x", &a, &b) != 2) return false;
  start = a;
  end = b;
  return true;
}

bool has(const RString& record, const char* key) {
  RString v;
  // True when the key is present, whatever its value, even an empty one.
  return valueOf(record, key, v);
}

RString withSlash(const RString& path) {
  // An empty path becomes "/".
  return path.length() > 0 && path[0] == '/' ? path : RString("/") + path;
}

// The href of a destination record: its global id for another server's
// object when serverForm, else the shortest name, else the global id.
RString destinationHref(const RString& dest, bool serverForm) {
  // With serverForm, an object that names another server goes straight to its global id; without a
  // name the global id is the fallback too.
  if (!(serverForm && has(dest, "Serv="))) {
    RStringArray names;
    allValuesOf(dest, "Name=", names);
    RString shortest;
    if (shortestText(names, shortest)) return withSlash(shortest);
  }
  return RString("/") + blanksToUnderscores(valueOf(dest, "GOid="));
}

int lastIndexOf(const RString& text, char c) {
  // Answers -1 when c does not occur.
  int at = -1;
  for (int i = 0; i < text.length(); ++i)
    if (text[i] == c) at = i;
  return at;
}

// Start of key within text, -1 when absent (RString::index answers the end).
int find(const RString& text, const char* key) {
  // Example: in "a&Target=x" index gives 9, the end of "Target=", and 9 - 7 = 2 is its start.
  const int endAt = text.index(key);
  return endAt < 0 ? -1 : endAt - static_cast<int>(std::strlen(key));
}

// A map coordinate: the product truncated toward zero, clamped to the range
// of a 32-bit int, 0 when it is not a number.
int32_t coordinate(double v) {
  // The clamping comes before the cast, because converting a double outside the int range is
  // undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

RString decimal(int32_t v) {
  // 16 bytes hold the longest result, "-2147483648", with its NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  return RString(buf);
}

// Keeps a reference to the text, so the text must outlive the reader; imageMap's local numbers
// does.
class TokenReader {
 public:
  explicit TokenReader(const RString& text) : text_(text) {}
  // The next blank-separated token as a number; false (last kept) when none.
  bool next(double& value) {
    while (pos_ < text_.length() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.length()) {
      // A missing token repeats the last number read, or 0 before any; imageMap relies on this for
      // short shape lists.
      value = last_;
      return false;
    }
    const int from = pos_;
    while (pos_ < text_.length() && text_[pos_] != ' ') ++pos_;
    // A token that is not a number gives 0.
    last_ = std::strtod(std::string(text_.chars() + from, static_cast<size_t>(pos_ - from)).c_str(),
                        nullptr);
    value = last_;
    return true;
  }

 private:
  const RString& text_;
  int pos_ = 0;
  double last_ = 0;
};

}  // namespace

bool shortestText(const RStringArray& texts, RString& out) {
  if (texts.count() == 0) return false;
  int32_t best = 0;
  // The strict "<" keeps the earliest of equally short texts.
  for (int32_t i = 1; i < texts.count(); ++i)
    if (texts[i].length() < texts[best].length()) best = i;
  out = texts[best];
  return true;
}

void EditStub::collectTagInsertions(ObjectID document, IntrusiveList& insertions,
                                    RString& background, RString& headLinks, RString& mapText,
                                    const RString& suffix, const RString& urlPrefix,
                                    bool forBrowser, MessageReporter* given, AnchorFilter* filter,
                                    AnchorTagDecorator* decorator) {
  MessageReporter& reporter = chooseReporter(given, echoMessages());

  RString prefix, prefixTarget, frameTarget;
  // Only with a URL prefix are targets worked out, and only then is the document's own record
  // fetched.
  if (urlPrefix.length() > 0) {
    prefix = urlPrefix;
    // Example: "/cgi?x=1&Target=main" gives prefixTarget "main" and prefix "/cgi?x=1&";
    // "/cgi?Target=main" gives prefix "/cgi?".
    const int target = find(urlPrefix, "Target=");
    if (target >= 0) {
      prefixTarget = urlPrefix.substrFrom(target + 7);
      const int amp = lastIndexOf(urlPrefix, '&');
      // Without an "&" the prefix is what stands before "Target=".
      prefix = amp >= 0 ? RString(urlPrefix.chars(), amp + 1) : RString(urlPrefix.chars(), target);
    }
    RString record;
    // When the reporter answers false the record stays empty and the frame target falls back
    // below.
    if (!GetObject(document, record) &&
        reporter.error(RString("can't fetch object: ") + errorDescription(error())))
      return;
    // The order is the record's FrameTarget, then the prefix's Target, then "_top".
    frameTarget = valueOf(record, "FrameTarget=");
    if (frameTarget.length() == 0) frameTarget = prefixTarget;
    if (frameTarget.length() == 0) frameTarget = "_top";
  }

  ObjIdArray ids;
  RStringArray records;
  // If the reporter lets either failure pass, the loop runs over whatever records holds.
  if (!anchors(document, ids)) {
    if (reporter.error(RString("can't fetch anchors: ") + errorDescription(error()))) return;
  } else if (!ObjectByIdQuery(ids, RString(), records, 0)) {
    if (reporter.error(RString("can't fetch anchors: ") + errorDescription(error()))) return;
  }

  for (int32_t r = 0; r < records.count(); ++r) {
    const RString& anchor = records[r];
    ObjectID id;
    // Each id comes from its record's own object id; a record without one gets a default ObjectID.
    if (!objectIDOf(anchor, id)) id = ObjectID();
    RString tanchor;
    if (!valueOf(anchor, "TAnchor=", tanchor)) continue;
    uint32_t start = 0, end = 0;

    // Anything but a source anchor is a named destination. Its name is the Title, else the
    // Keyword, else the global id with underscores.
    if (tanchor != "Src") {
      RString name;
      if (!valueOf(anchor, "Title=", name) && !valueOf(anchor, "Keyword=", name))
        name = blanksToUnderscores(valueOf(anchor, "GOid="));
      // A missing Position is passed over silently; an unreadable one is reported.
      if (!has(anchor, "Position=")) continue;
      if (!readPosition(anchor, start, end)) {
        if (reporter.error("Error in Anchor-Position")) return;
        continue;
      }
      if (!forBrowser) name += RString(";id=") + goidSuffix(anchor);
      if (filter && !filter->accept(anchor, RString(), name, RString(), RString())) continue;
      // Starts are prepended and ends appended, so the caller has to sort the list.
      insertions.prepend(new AnchorNameInsertion(start, id, anchor, name, true, decorator));
      insertions.append(new AnchorEndInsertion(end, id, anchor, true, decorator));
      continue;
    }

    const RString linkType = valueOf(anchor, "LinkType=");
    const RString fragment = valueOf(anchor, "Fragment=");
    const RString search = valueOf(anchor, "Search=");
    RString attrs, ownTarget;
    RStringArray htmlAttrs;
    allValuesOf(anchor, "HtmlAttr=", htmlAttrs);
    // For each HtmlAttr line, leading "=" signs are skipped and the name runs to the next "=";
    // unsafe names are dropped, and a line with no value gives a bare attribute. Example:
    // "TARGET=frame2" adds a quoted TARGET and, with a prefix, makes ownTarget "frame2".
    for (int32_t i = 0; i < htmlAttrs.count(); ++i) {
      const RString& line = htmlAttrs[i];
      int a = 0;
      while (a < line.length() && line[a] == '=') ++a;
      int b = a;
      while (b < line.length() && line[b] != '=') ++b;
      if (b == a) continue;
      const RString name(line.chars() + a, b - a);
      if (!htmlSafeAttributeName(name)) continue;
      if (b >= line.length()) {
        attrs += name + " ";
        continue;
      }
      const RString value = line.substrFrom(b + 1);
      attrs += name + "=" + htmlQuotedValue(value) + " ";
      if (prefix.length() > 0 && RString(name).toUpper() == "TARGET") ownTarget = value;
    }

    bool self = false, external = false;
    RString href, usemap, destination;
    RString destText;
    if (valueOf(anchor, "Dest=", destText)) {
      const ObjectID dest(destText);
      // Only the browser form treats a link to this very document as a same-page link.
      if (forBrowser && dest == document) self = true;
      ObjIdArray one;
      one.append(dest);
      RStringArray found;
      if (ObjectByIdQuery(one, RString(), found, 1) && found.count() > 0) {
        destination = found[0];
        href = destinationHref(destination, forBrowser);
        // A map is built only for a browser, an image destination and a link in an SRC attribute.
        // USEMAP names "#" plus the image's global id with underscores, the same name imageMap
        // gives its MAP.
        if (forBrowser && valueOf(destination, "DocumentType=") == "Image" &&
            valueOf(anchor, "TagAttr=") == "SRC") {
          RString map;
          if (imageMap(destination, map, suffix)) {
            usemap =
                RString(" USEMAP=") +
                htmlQuotedValue(RString("#") + blanksToUnderscores(valueOf(destination, "GOid=")));
            mapText += map + "\n";
          }
        }
      }
      if (!forBrowser && linkType != "inline") href += RString(";id=") + goidSuffix(anchor);
      if (forBrowser && suffix.length() > 0 && href.length() > 0) href += RString(";") + suffix;
    } else {
      const RString hint = valueOf(anchor, "Hint=");
      // A "URL:" hint is external and keeps the text after the prefix; other hints become paths
      // only outside the browser form, so a browser gets no href from them.
      if (hint.startsWith("URL:")) {
        external = true;
        href = hint.substrFrom(4);
      } else if (!forBrowser) {
        href = withSlash(hint);
      }
    }

    if (href.length() == 0 || !has(anchor, "Position=")) continue;
    // A search part leads off the page, so such a link is never same-page.
    if (search.length() > 0) self = false;
    // Without a prefix the search and fragment are attached here; with one, addTarget or the
    // usemap branch attaches them. Example: a same-page link with no fragment becomes "#".
    if (prefix.length() == 0) {
      if (search.length() > 0) href += RString("?") + search;
      if (fragment.length() == 0 && self) href = "#";
      if (fragment.length() > 0) {
        if (self)
          href = RString("#") + fragment;
        else
          href += RString("#") + fragment;
      }
    }
    if (!readPosition(anchor, start, end)) {
      if (reporter.error("Error in Anchor-Position")) return;
      continue;
    }
    // Example: href "/doc" with prefix "/cgi?x=1&" and frame target "_top" becomes
    // "/doc/cgi?x=1&Target=_top". An external link gets nothing added.
    auto addTarget = [&]() {
      if (prefix.length() == 0 || external) return;
      href += prefix + "Target=" + (ownTarget.length() > 0 ? ownTarget : frameTarget);
      if (search.length() > 0) href += RString("?") + search;
      if (fragment.length() > 0) href += RString("#") + fragment;
    };
    auto accepted = [&]() {
      // The filter sees href as it will be written, after any target.
      return !filter || filter->accept(anchor, destination, href, search, fragment);
    };

    if (linkType == "background") {
      // Each accepted background link overwrites the one before it, so the last one wins.
      if (accepted()) background = href;
    } else if (linkType == "htmllink") {
      if (accepted())
        headLinks += RString("<LINK ") + attrs + "HREF=" + htmlQuotedValue(href) + ">\n";
    } else if (linkType == "intag") {
      const RString tagAttr = valueOf(anchor, "TagAttr=");
      // An empty TagAttr is allowed; a non-empty one must be a safe attribute name, or the anchor
      // is dropped.
      if (tagAttr.length() > 0 && !htmlSafeAttributeName(tagAttr)) continue;
      const RString lower = RString(tagAttr).toLower();
      if (lower != "usemap") {
        addTarget();
      } else if (prefix.length() > 0 && !external) {
        // For a usemap with a prefix, href is cut at its first ";", which drops ";id=" or the
        // suffix, and the search and fragment are added again.
        const int semi = href.index(';');
        if (semi >= 0) href = RString(href.chars(), semi);
        if (search.length() > 0) href += RString("?") + search;
        if (fragment.length() > 0) {
          if (self)
            href = RString("#") + fragment;
          else
            href += RString("#") + fragment;
        }
      }
      if (accepted())
        insertions.prepend(new SrcAttributeInsertion(start, id, href, tagAttr, usemap, true));
    } else if (linkType == "applet") {
      if (accepted())
        insertions.prepend(new AppletCodeInsertion(start, id, href, valueOf(anchor, "CodeBase="),
                                                   valueOf(anchor, "Code="), true));
    } else if (linkType == "inline") {
      if (accepted()) insertions.prepend(new ImageTagInsertion(start, id, href, attrs, true));
    } else {
      // An ordinary link gets a start and an end insertion; an empty link type uses the
      // constructor that takes no type.
      addTarget();
      if (!accepted()) continue;
      if (linkType.length() == 0)
        insertions.prepend(
            new AnchorHrefInsertion(start, id, anchor, href, attrs, true, decorator));
      else
        insertions.prepend(
            new AnchorHrefInsertion(start, id, anchor, href, attrs, linkType, true, decorator));
      insertions.append(new AnchorEndInsertion(end, id, anchor, true, decorator));
    }
  }
}

bool EditStub::imageMap(const RString& image, RString& mapText, const RString& suffix) {
  ObjectID imageId;
  if (!objectIDOf(image, imageId)) imageId = ObjectID();
  ObjIdArray ids;
  // With no source anchors the answer is false and mapText is left as it was.
  if (!anchors(imageId, ids)) return false;
  RStringArray records;
  if (!ObjectByIdQuery(ids, "TAnchor=Src", records, 0) || records.count() == 0) return false;

  RString map =
      RString("<MAP NAME=") + htmlQuotedValue(blanksToUnderscores(valueOf(image, "GOid="))) + ">\n";
  bool sized = false;
  int w = 0, h = 0;
  for (int32_t r = 0; r < records.count(); ++r) {
    const RString& anchor = records[r];
    RString href, destText;
    if (valueOf(anchor, "Dest=", destText)) {
      // The image size is fetched once, at the first area that has a link; if the fetch fails, the
      // whole map is abandoned.
      if (!sized && !(sized = imageSize(image, w, h))) return false;
      ObjIdArray one;
      one.append(ObjectID(destText));
      RStringArray found;
      if (!ObjectByIdQuery(one, RString(), found, 1) || found.count() == 0) continue;
      href = destinationHref(found[0], true);
    } else {
      const int at = find(anchor, "Hint=URL:");
      // "Hint=URL:" must begin a line; 9 is its length, so href is the rest of that line.
      if (at < 0 || (at > 0 && anchor[at - 1] != '\n')) continue;
      href = anchor.substrUntil(at + 9, '\n');
      if (href.length() == 0) continue;
      if (!sized && !(sized = imageSize(image, w, h))) return false;
    }

    const RString position = valueOf(anchor, "Position=");
    const int blank = position.index(' ');
    // Position is a shape word and then numbers; a value with no blank fails every shape test and
    // is skipped.
    const RString shape = blank >= 0 ? RString(position.chars(), blank) : position;
    const RString numbers = blank >= 0 ? position.substrFrom(blank + 1) : position;
    TokenReader tokens(numbers);
    const double W = w, H = h;
    // Positions are fractions of the image, with y counted from the bottom. Example: w 200, h 100,
    // point (0.25, 0.75) gives 50,25.
    auto X = [&](double x) { return decimal(coordinate(W * x)); };
    auto Y = [&](double y) { return decimal(coordinate(H * (1 - y))); };
    RString area, coords;
    double a = 0, b = 0, c = 0, d = 0;
    if (shape == "Circle") {
      tokens.next(a), tokens.next(b), tokens.next(c);
      area = "circle";
      // The radius is scaled by the width only.
      coords = X(a) + "," + Y(b) + "," + decimal(coordinate(W * c));
    } else if (shape == "Rect" || shape == "Ellipse") {
      tokens.next(a), tokens.next(b), tokens.next(c), tokens.next(d);
      area = "rect";
      // The corners (a,d) and (c,b) become top-left and bottom-right after the flip when b is
      // below d. An ellipse is given as its bounding rectangle.
      coords = X(a) + "," + Y(d) + "," + X(c) + "," + Y(b);
    } else if (shape == "Polygon") {
      area = "poly";
      // Points are read in pairs. With an odd count the last x is reused as its y: "0.1 0.2 0.3"
      // gives (0.1,0.2) and (0.3,0.3).
      while (tokens.next(a)) {
        b = a;
        tokens.next(b);
        coords += X(a) + "," + Y(b) + ",";
      }
      // This drops the trailing comma.
      if (coords.length() > 0) coords = RString(coords.chars(), coords.length() - 1);
    } else {
      continue;
    }
    if (suffix.length() > 0) href += RString(";") + suffix;
    map += RString("<AREA SHAPE=\"") + area + "\" COORDS=\"" + coords +
           "\" HREF=" + htmlQuotedValue(href) + ">\n";
  }
  map += "</MAP>";
  // mapText is replaced, not appended to, and only on success.
  mapText = map;
  return true;
}

bool imageSizeOfData(const char* data, int n, int& width, int& height) {
  RString type, encoding;
  ContentTypeGuesser::instance()->guess(data, n, "Image", type, encoding);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
  // A GIF's logical screen width and height are little-endian at bytes 6 to 9.
  if (type == "image/gif") {
    if (n < 10) return false;
    width = b[6] + 256 * b[7];
    height = b[8] + 256 * b[9];
    return true;
  }
  if (type != "image/jpeg") return false;
  // A marker segment is read only when its bytes p to p+8 lie in the data.
  for (long p = 2; p + 8 < n;) {
    // Scanning starts after the two start-of-image bytes. An end-of-image or start-of-scan marker
    // before any frame header means no size.
    if (b[p] != 0xFF || b[p + 1] == 0xD9 || b[p + 1] == 0xDA) return false;
    const unsigned marker = b[p + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      height = 256 * b[p + 5] + b[p + 6];
      width = 256 * b[p + 7] + b[p + 8];
      return true;
    }
    // The big-endian segment length plus the two marker bytes skips the segment. Example: FF E0 00
    // 10 moves p by 18.
    p += 256 * b[p + 2] + b[p + 3] + 2;
  }
  return false;
}

bool EditStub::imageSize(const RString& image, int& width, int& height) {
  INETAddress passive;
  if (!stashkeepAddress(passive)) return false;
  // No time-out of its own: the reads end when the cache server closes.
  INETSocketPtr connection = new INETSocket(passive, 0);
  INETSocket& socket = *connection;
  if (!socket.isOpen()) return false;
  socket.setBlocking(true);
  auto fail = [&socket]() {
    socket.close();
    return false;
  };
  // The single byte written is the NUL of the empty text.
  if (socket.write("", 1) != 1) return fail();
  for (;;) {  // the cache server's header ends with a NUL
    char c;
    if (socket.read(&c, 1) != 1) return fail();
    if (c == '\0') break;
  }
  // The cache server ties the delivery to the address under which it sees
  // this connection: the socket's own, not the machine's.
  INETAddress self;
  if (!socket.thisAddress(self)) return fail();
  const RString dotted(self.ipString());
  ObjectID id;
  if (!objectIDOf(image, id)) id = ObjectID();
  // The server is asked to send the whole image to this socket under the dotted address it sees.
  if (!pipeWholeDocument(dotted, socket.port(), id, RString())) return fail();

  // The data: an optional data header ("KVHDR"), then the image; read until
  // the end of the stream or until enough image bytes are held.
  std::string head, bytes;
  ZRDcHeader header;
  enum { Undecided, InHeader, InImage } state = Undecided;
  int32_t limit = kImageBytes;
  char buffer[4096];
  while (static_cast<int32_t>(bytes.size()) < limit) {
    const int n = socket.read(buffer, sizeof buffer);
    if (n <= 0) break;
    const char* p = buffer;
    int left = n;
    if (state == Undecided) {
      head.append(p, static_cast<size_t>(left));
      left = 0;
      // Fewer than five bytes that still agree with "KVHDR" wait for more. Example: "KV" and then
      // "HDR..." give InHeader.
      if (head.size() < 5 && head.compare(0, head.size(), "KVHDR", head.size()) == 0) continue;
      state = head.compare(0, 5, "KVHDR") == 0 ? InHeader : InImage;
      if (state == InImage) {
        bytes = head;
        continue;
      }
      p = head.data();
      left = static_cast<int>(head.size());
    }
    if (state == InHeader) {
      // The bytes held so far go to the header; a header still incomplete waits for the next read.
      const int32_t taken = header.add(p, left);
      if (!header.good()) return fail();
      if (!header.complete()) continue;
      // A non-zero header size below the limit lowers it, so no more than the image's own bytes
      // are kept.
      if (header.size() > 0 && header.size() < limit) limit = header.size();
      p += taken;
      left -= taken;
      state = InImage;
    }
    bytes.append(p, static_cast<size_t>(left));
  }
  socket.close();
  // A stream that ends inside the header gives no size.
  if (state == InHeader) return false;
  // A stream shorter than five bytes that still matched "KVHDR" is taken as image data.
  if (state == Undecided) bytes = head;
  // Reads stop only after passing the limit, so the excess is cut off here.
  if (static_cast<int32_t>(bytes.size()) > limit) bytes.resize(static_cast<size_t>(limit));
  int w = 0, h = 0;
  if (!imageSizeOfData(bytes.data(), static_cast<int>(bytes.size()), w, h)) return false;
  width = w;
  height = h;
  return true;
}
