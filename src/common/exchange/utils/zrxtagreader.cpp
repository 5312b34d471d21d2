/*
 * Turns input into tag and text events with a small state machine in readTags_, while run_ drives
 * it and turns its ZRX_STARTTAG and ZRX_ENDTAG results into element pops and end callbacks.
 * Callbacks are reached only through notify_ and deliverText_, which compare calls_ before and
 * after the callback to tell a nested parse call from a plain answer. afterNested_ then turns that
 * into the status the outer call returns. Tag state, open elements and gathered text live in the
 * object, so each call resumes where the last piece stopped.
 */
#include "common/exchange/utils/zrxtagreader.h"

#include <cstdio>

#include "common/utils/verbose.h"

namespace {

enum Event { kStart, kEnd };

// Characters that end a run of plain text: "<" opens a tag, ">" ends one
// wherever it stands, "/" marks an end tag, and a line feed is dropped or
// ends a line.
struct TextStops {
  bool stop[256];
  // The empty initializer sets all 256 entries to false, so only the four characters below end a
  // text run.
  TextStops() : stop() {
    stop[static_cast<unsigned char>('<')] = true;
    stop[static_cast<unsigned char>('>')] = true;
    stop[static_cast<unsigned char>('/')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
  }
};
const TextStops kTextStops;

}  // namespace

// Debug traces of the sequential parser; the element parser of direct
// access writes none.
#define TRACE_(topics, text) \
  if (mode_ == kPieces) ZR_VERBOSE(topics, text)

// Starts from the same state that resetReader_ restores later.
ZRXTagReader::ZRXTagReader(TextMode mode) : mode_(mode), calls_(0), nestedOk_(true) {
  resetReader_();
}

ZRXTagReader::~ZRXTagReader() {}

bool ZRXTagReader::topCallback(ZRXCallbackPtr& out) const {
  ZRXCallbackPtr top = callbacks_.top();
  if (!top.ok()) return false;
  out = top;
  return true;
}

void ZRXTagReader::resetReader_() {
  status_ = ZRX_CONTINUE;
  callbacks_.clear();
  elements_.clear();
  text_ = RString();
  resetTag_();
}

// A name not yet set in this tag replaces the element's value for it. It is recorded only when
// that replacement succeeds, so a repeat of the name in the same tag goes through setAttribute.
void ZRXTagReader::setAttribute_(ZRXElement* element) {
  for (int32_t i = 0; i < tagNames_.count(); ++i)
    if (tagNames_[i] == attributeName_) {
      element->setAttribute(attributeName_, attributeValue_);
      return;
    }
  if (element->replaceAttribute(attributeName_, attributeValue_)) tagNames_.append(attributeName_);
}

void ZRXTagReader::resetTag_() {
  tagNames_.clear();
  tagState_ = 0;
  tagName_ = RString();
  attributeName_ = RString();
  attributeValue_ = RString();
  start_ = true;
  end_ = false;
}

ZRXTagReader::Answer ZRXTagReader::notify_(int32_t event, ZRXElement* element) {
  // The callback is looked up at each event, so one pushed or popped by the previous callback
  // takes effect at once.
  ZRXCallbackPtr top = callbacks_.top();  // kept alive should it pop itself
  if (!top.ok()) return kGo;
  const uint32_t before = calls_;
  const bool ok =
      event == kStart ? top->handleStartCallback(element) : top->handleEndCallback(element);
  // calls_ grows only in run_, so a change means the callback called the parse operation again;
  // its answer is kept for afterNested_.
  if (calls_ != before) {
    nestedOk_ = ok;
    return kNested;
  }
  return ok ? kGo : kRefused;
}

ZRXTagReader::Answer ZRXTagReader::deliverText_() {
  RString text = text_;  // a nested call may gather text of its own
  text_ = RString();
  ZRXCallbackPtr top = callbacks_.top();
  if (!top.ok()) return kGo;
  const uint32_t before = calls_;
  const bool ok = top->handleContentCallback(text);
  if (calls_ != before) {
    nestedOk_ = ok;
    return kNested;
  }
  return ok ? kGo : kRefused;
}

ZRXSequentialParserStatus ZRXTagReader::afterNested_(bool ok, bool workLeft) {
  // A final status left by the nested call wins. Otherwise a refusing callback stops, and input
  // still held by the outer call means events were taken out of order.
  if (status_ == ZRX_STOP || status_ == ZRX_ERROR) return status_;
  if (!ok) return status_ = ZRX_STOP;
  if (workLeft) {
    TRACE_("DEB_ZRX_PARSER", "nested parse call while input was left: error");
    return status_ = ZRX_ERROR;
  }
  return status_;
}

ZRXSequentialParserStatus ZRXTagReader::run_(const RString& in, int32_t& at) {
  // Counted first, so a callback that makes this call is seen as nested by the caller's notify_ or
  // deliverText_.
  ++calls_;
  // A wait left by a paused element or a finished piece is not final: the new call resumes
  // reading.
  if (status_ == ZRX_WAIT) status_ = ZRX_CONTINUE;
  for (;;) {
    switch (status_) {
      case ZRX_CONTINUE:
        status_ = readTags_(in, at);
        break;
      case ZRX_STARTTAG:
        status_ = ZRX_CONTINUE;
        break;
      case ZRX_ENDTAG: {
        ZRXElementPtr element;
        if (!elements_.pop(element)) {
          TRACE_("DEB_ZRX_PARSER", "end tag with no open element");
          return status_ = ZRX_ERROR;
        }
        resetTag_();
        // Without this, a nested call would start in ZRX_ENDTAG and pop a second element.
        status_ = ZRX_CONTINUE;  // what a nested call from the callback starts from
        const Answer a = notify_(kEnd, element.ptr());
        if (a == kNested) return afterNested_(nestedOk_, at < in.length());
        status_ = a == kGo ? ZRX_CONTINUE : ZRX_STOP;
        // Only an accepted end of a paused element gives ZRX_WAIT; a refused one stays ZRX_STOP.
        if (pausesAfter_(*element)) return status_ = status_ == ZRX_CONTINUE ? ZRX_WAIT : ZRX_STOP;
        break;
      }
      default:  // ZRX_WAIT, ZRX_STOP, ZRX_ERROR
        return status_;
    }
  }
}

ZRXSequentialParserStatus ZRXTagReader::readTags_(const RString& in, int32_t& at) {
  const char* s = in.chars();
  const int32_t n = in.length();
  int32_t p = at;
  while (p < n) {
    char c = s[p];
    if (tagState_ == 0) {
      // A run of plain text goes over at once; in kPieces the last
      // character of the piece is handled below.
      const int32_t limit = mode_ == kPieces ? n - 1 : n;
      int32_t q = p;
      while (q < limit && !kTextStops.stop[static_cast<unsigned char>(s[q])]) ++q;
      if (q > p) {
        text_.append(s + p, q - p);
        p = q;
        continue;
      }
    } else if (tagState_ == 4 && c != '"' && c != '>') {
      int32_t q = p + 1;
      while (q < n && s[q] != '"' && s[q] != '>') ++q;
      attributeValue_.append(s + p, q - p);
      p = q;
      continue;
    }

    // For example, in "</A>" the "/" comes before any name and marks an end tag, while in "<A/>"
    // it comes after "A" and marks an empty element.
    if (tagState_ != 4 && c == '/') {
      if (tagName_.length() == 0)
        end_ = true;
      else
        start_ = false;
    }
    switch (tagState_) {
      case 0:
        if (c == '<') {
          tagState_ = 1;
          end_ = false;
          tagName_ = RString();
          // Text before a tag is handed over before the tag is read. at already points past the
          // "<", whose state is kept in tagState_.
          if (text_.length() > 0) {
            const Answer a = deliverText_();
            if (a == kRefused) return ZRX_STOP;
            if (a == kNested) {
              at = p + 1;
              return afterNested_(nestedOk_, at < n);
            }
          }
        } else if (mode_ == kPieces && p == n - 1) {
          text_ += c;
          if (verbose_flag)
            std::fprintf(stderr,
                         "ZRXSequentialParser::parseElement(): reached end of current input "
                         "buffer:%d\n",
                         static_cast<int>(p));
          const Answer a = deliverText_();
          if (verbose_flag)
            std::fprintf(stderr, "ZRXSequentialParser::parseElement(): reset content_\n");
          if (a == kRefused) return ZRX_STOP;
          if (a == kNested && c != '>') {
            at = n;
            return afterNested_(nestedOk_, false);
          }
          // A last character ">" still has to end a tag below, so a nested call here counts as
          // made with work left.
          if (a == kNested) return afterNested_(nestedOk_, true);
        } else if (c == '\n') {
          if (mode_ == kLines && text_.length() > 0) {
            const Answer a = deliverText_();
            if (a == kRefused) return ZRX_STOP;
            if (a == kNested) {
              at = p + 1;
              return afterNested_(nestedOk_, at < n);
            }
          }
        } else {
          text_ += c;
        }
        break;
      case 1:
        if (c == ' ' || c == '/' || c == '>') {
          tagName_.toUpper();
          if (!end_) {
            const ZRXElementDefinition* definition = dictionary_.find(tagName_);
            if (definition == nullptr) {
              TRACE_("DEB_ZRX_PARSER", "unknown element name \"" << tagName_ << "\"");
              return ZRX_ERROR;
            }
            // The element is pushed as soon as its name ends, so the attributes that follow are
            // set on the top of the stack.
            elements_.push(new ZRXElement(definition));
          }
          // An end tag's "/" arrives with no name yet and leaves the state at 1, so the name is
          // still read.
          if (c == ' ' || (c == '/' && tagName_.length() > 0)) tagState_ = 2;
        } else {
          tagName_ += c;
        }
        break;
      case 2:
        if (c == '=') {
          attributeName_.toUpper();
          tagState_ = 3;
        } else if (c != ' ' && c != '\n') {
          attributeName_ += c;
        }
        break;
      case 3:
        if (c == '"') tagState_ = 4;
        break;
      default:  // 4: the closing double quote
        if (c == '"') {
          ZRXElement* top = elements_.top();
          if (top != nullptr) setAttribute_(top);
          attributeName_ = RString();
          attributeValue_ = RString();
          tagState_ = 2;
        } else {
          attributeValue_ += c;
        }
        break;
    }

    // at moves past the ">" before any callback, so a nested call never reads this tag again.
    if (c == '>') {
      at = p + 1;
      ZRXElement* top = elements_.top();
      if (end_ && start_) return ZRX_ENDTAG;
      if (top == nullptr) {
        TRACE_("DEB_ZRX_PARSER", "a tag ends while no element is open");
        return ZRX_ERROR;
      }
      // For an empty element, ZRX_ENDTAG makes run_ pop and end it in the same call. A nested call
      // at its start therefore counts as made with work left.
      const bool empty = !start_;
      TRACE_("DEB_ZRX_PARSER", "element " << top->name() << (empty ? " (empty)" : ""));
      resetTag_();
      const Answer a = notify_(kStart, top);
      if (a == kRefused) return ZRX_STOP;
      if (a == kNested) return afterNested_(nestedOk_, empty || at < n);
      return empty ? ZRX_ENDTAG : ZRX_STARTTAG;
    }
    ++p;
  }
  // The whole piece is consumed, and any partial tag or text waits in the object for the next
  // piece.
  at = n;
  return ZRX_WAIT;
}
