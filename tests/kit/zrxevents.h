// A callback for the exchange readers' tests that records every event, and
// the form in which an outside XML parser reports the same file.
// Header only, so that the test kit needs no exchange library.
#ifndef ZR_TESTS_KIT_ZRXEVENTS_H
#define ZR_TESTS_KIT_ZRXEVENTS_H

#include <functional>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxelement.h"

namespace zrtest {

struct ZRXEvent {
  char kind;  // 'S' start, 'E' end, 'T' text
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;  // of a start, in the element's order
  std::string text;
};

// Records what a reader reports. answer, when set, decides what each call
// returns (it sees the event just recorded, whose index is events.size()-1);
// without it every call returns true.
class ZRXRecorder : public ZRXCallback {
 public:
  std::vector<ZRXEvent> events;
  std::function<bool(const ZRXEvent&)> answer;

  bool handleStartCallback(ZRXElement* e) override {
    ZRXEvent ev{'S', e->name().chars(), {}, ""};
    for (const auto& v : e->values())
      ev.values.emplace_back(std::string(v.first.chars(), static_cast<size_t>(v.first.length())),
                             std::string(v.second.chars(), static_cast<size_t>(v.second.length())));
    return note_(ev);
  }
  bool handleEndCallback(ZRXElement* e) override { return note_({'E', e->name().chars(), {}, ""}); }
  bool handleContentCallback(RString& text) override {
    return note_({'T', "", {}, std::string(text.chars(), static_cast<size_t>(text.length()))});
  }

 private:
  bool note_(const ZRXEvent& ev) {
    events.push_back(ev);
    return answer ? answer(events.back()) : true;
  }
};

// One line per event, as the tables of the tests write them: "S NAME K=V
// ...", "E NAME", "T text" (text and values as they came).
inline std::vector<std::string> eventLines(const std::vector<ZRXEvent>& events) {
  std::vector<std::string> out;
  for (const ZRXEvent& e : events) {
    std::string line(1, e.kind);
    if (e.kind == 'T') {
      line += " " + e.text;
    } else {
      line += " " + e.name;
      for (const auto& v : e.values) line += " " + v.first + "=" + v.second;
    }
    out.push_back(line);
  }
  return out;
}

// The events as expat_events.py prints an outside parser's: the "?XML"
// start dropped; the text parts between two tag events joined, every line
// feed removed, and empty texts dropped; attribute values with the four
// references reversed; text and values in hexadecimal.
inline std::vector<std::string> xmlEventLines(const std::vector<ZRXEvent>& events) {
  static const char kHex[] = "0123456789abcdef";
  auto hex = [](const std::string& s) {
    std::string h;
    for (unsigned char c : s) {
      h += kHex[c >> 4];
      h += kHex[c & 15];
    }
    return h;
  };
  std::vector<std::string> out;
  std::string text;
  auto flush = [&] {
    std::string t;
    for (char c : text)
      if (c != '\n') t += c;
    if (!t.empty()) out.push_back("T " + hex(t));
    text.clear();
  };
  for (const ZRXEvent& e : events) {
    if (e.kind == 'T') {
      text += e.text;
      continue;
    }
    flush();
    if (e.kind == 'S' && e.name == "?XML") continue;
    std::string line(1, e.kind);
    line += " " + e.name;
    for (const auto& v : e.values) {
      const RString value =
          zrxUnescape(RString(v.second.data(), static_cast<int>(v.second.size())));
      line += " " + hex(v.first) + "=" +
              hex(std::string(value.chars(), static_cast<size_t>(value.length())));
    }
    out.push_back(line);
  }
  flush();
  return out;
}

}  // namespace zrtest

#endif
