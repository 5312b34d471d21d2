// The two readers of exchange files over any bytes: the sequential parser as
// the import feeds it (pieces, then empty calls while input is kept after a
// CONTENT element) and the element parser of direct access.
//
// Input: one byte of flags, a four-byte seed, then the text. Each parser
// reads the text whole and cut into pieces (short or long ones by flag bit
// 0). The pieces may change only where text is handed over: the start and
// end events with their attributes and the final status must be the same,
// and the text (line feeds removed) of the whole run must be found, in
// order, in the cut run's (text that a ">" in text leaves behind may be
// handed over only at a piece end). The element parser hands over whole lines, so all its events
// are the same. With flag bit 1 the callback refuses the tag event the seed names, and a later call
// must return ZRX_STOP without an event. A reset parser reads the text again with the same events.
// Each line the element parser hands over is read as an id list.
#include <string>
#include <vector>

#include "common/exchange/utils/zrxparser.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "kit/fuzzkit.h"
#include "kit/zrxevents.h"

namespace {

using zrtest::ZRXEvent;
using zrtest::ZRXRecorder;

struct Run {
  ZRXSequentialParserStatus status;
  std::vector<ZRXEvent> tags;  // start and end events
  std::string text;            // every text, line feeds removed
  std::vector<ZRXEvent> all;
};

Ref<ZRXRecorder> recorder(long refuseTag) {
  Ref<ZRXRecorder> r = new ZRXRecorder;
  long tags = 0;
  r->answer = [tags, refuseTag](const ZRXEvent& e) mutable {
    return e.kind == 'T' || tags++ != refuseTag;
  };
  return r;
}

Run summary(ZRXSequentialParserStatus status, const std::vector<ZRXEvent>& events) {
  Run run{status, {}, "", events};
  for (const ZRXEvent& e : events) {
    if (e.kind != 'T') {
      run.tags.push_back(e);
      continue;
    }
    if (e.text.empty()) __builtin_trap();
    for (char c : e.text)
      if (c != '\n') run.text += c;
  }
  return run;
}

Run sequential(ZRXSequentialParser& parser, const std::vector<std::string>& pieces,
               long refuseTag) {
  Ref<ZRXRecorder> r = recorder(refuseTag);
  parser.pushCallback(r.ptr());
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (size_t k = 0; k < pieces.size() && status == ZRX_WAIT; ++k) {
    RString input(pieces[k].data(), static_cast<int>(pieces[k].size()));
    status = parser.parseString(input);
    if (status == ZRX_WAIT && input.length() != 0) __builtin_trap();
  }
  while (status == ZRX_WAIT && parser.hasBufferedInput()) {
    RString empty;
    status = parser.parseString(empty);
  }
  for (const ZRXEvent& e : r->events)  // a line feed only at the end of a text
    if (e.kind == 'T' && e.text.find('\n') < e.text.size() - 1) __builtin_trap();
  if (status != ZRX_WAIT) {
    const size_t seen = r->events.size();
    RString more("<ZRX>");
    if (parser.parseString(more) != status || r->events.size() != seen) __builtin_trap();
  }
  return summary(status, r->events);
}

Run element(ZRXParser& parser, const std::vector<std::string>& pieces, long refuseTag) {
  Ref<ZRXRecorder> r = recorder(refuseTag);
  parser.pushCallback(r.ptr());
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (size_t k = 0; k < pieces.size() && status == ZRX_WAIT; ++k) {
    RString input(pieces[k].data(), static_cast<int>(pieces[k].size()));
    status = parser.parse(input);
  }
  for (const ZRXEvent& e : r->events) {
    if (e.kind != 'T') continue;
    if (e.text.find('\n') != std::string::npos) __builtin_trap();
    GOidVector ids;
    const bool ok =
        ZRXCallback::readGOidList(RString(e.text.data(), static_cast<int>(e.text.size())), ids);
    // A list that reads holds 17 characters per id and one blank between two.
    if (ok && ids.count() > 0 &&
        (e.text.size() < static_cast<size_t>(ids.count()) * 18 - 1 ||
         e.text.size() > static_cast<size_t>(ids.count()) * 18 + 1))
      __builtin_trap();
  }
  if (status != ZRX_WAIT) {
    const size_t seen = r->events.size();
    RString more("<ZRX>");
    if (parser.parse(more) != status || r->events.size() != seen) __builtin_trap();
  }
  return summary(status, r->events);
}

bool sameTags(const Run& a, const Run& b) {
  if (a.status != b.status || a.tags.size() != b.tags.size()) return false;
  for (size_t k = 0; k < a.tags.size(); ++k)
    if (a.tags[k].kind != b.tags[k].kind || a.tags[k].name != b.tags[k].name ||
        a.tags[k].values != b.tags[k].values)
      return false;
  return true;
}

void compare(const Run& whole, const Run& cut) {
  if (!sameTags(whole, cut)) __builtin_trap();
  // A ">" may end a tag inside text. Text gathered before it is handed over
  // at a piece end, or at the next "<", which a stop or an error may not
  // reach and which a CONTENT end closed that way drops: the cut run's text
  // holds the whole run's in order, with perhaps more.
  size_t k = 0;
  for (char c : cut.text)
    if (k < whole.text.size() && whole.text[k] == c) ++k;
  if (k != whole.text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t seed = in.word();
  const std::string text = in.rest();
  const std::vector<std::string> cut = zrfuzz::pieces(text, seed, (flags & 1) != 0 ? 7 : 300);
  const long refuseTag = (flags & 2) != 0 ? static_cast<long>(seed % 64) : -1;

  ZRXSequentialParser s;
  const Run whole = sequential(s, {text}, refuseTag);
  s.reset();
  if (!sameTags(sequential(s, {text}, refuseTag), whole)) __builtin_trap();
  ZRXSequentialParser s2;
  compare(whole, sequential(s2, cut, refuseTag));

  ZRXParser p;
  const Run lines = element(p, {text}, refuseTag);
  ZRXParser p2;
  const Run linesCut = element(p2, cut, refuseTag);
  compare(lines, linesCut);
  if (lines.all.size() != linesCut.all.size()) __builtin_trap();
  for (size_t k = 0; k < lines.all.size(); ++k)
    if (lines.all[k].text != linesCut.all[k].text) __builtin_trap();
  return 0;
}
