/*
 * Gives element callbacks handlers that ignore every event and let the parse go on, reads one line
 * of global ids, and pops and peeks both stacks. A pop hands the top counted pointer to the caller
 * before removing it from the array.
 */
#include "common/exchange/utils/zrxcallback.h"

#include "common/exchange/utils/zrxvalues.h"

bool ZRXCallback::handleStartCallback(ZRXElement*) { return true; }
bool ZRXCallback::handleEndCallback(ZRXElement*) { return true; }
bool ZRXCallback::handleContentCallback(RString&) { return true; }

bool ZRXCallback::readGOidList(const RString& text, GOidVector& out) {
  const int32_t n = text.length();
  int32_t at = 0;
  while (at < n) {
    const int32_t blank = text.index(' ', at);
    // A blank can be found at position 0 only while at is still 0, so this skips just a single
    // leading blank.
    if (blank == 0) {
      at = 1;
      continue;
    }
    const int32_t end = blank < 0 ? n : blank;
    ZRXUL64 id;
    // substr takes an inclusive end, so a word from 0 up to a blank at 17 is characters 0 to 16,
    // the 17 that kLength asks for.
    if (end - at != ZRXUL64::kLength || !id.parse(text.substr(at, end - 1))) return false;
    out.append(GOid(id.low(), id.high()));
    at = end + 1;
  }
  return true;
}

bool ZRXCallbackStack::pop(ZRXCallbackPtr& out) {
  const int32_t n = stack_.count();
  if (n == 0) return false;
  out = stack_[n - 1];
  stack_.remove(n - 1);
  return true;
}

ZRXCallbackPtr ZRXCallbackStack::top() const {
  const int32_t n = stack_.count();
  return n == 0 ? ZRXCallbackPtr() : stack_[n - 1];
}

bool ZRXStack::pop(ZRXElementPtr& out) {
  const int32_t n = stack_.count();
  if (n == 0) return false;
  out = stack_[n - 1];
  stack_.remove(n - 1);
  return true;
}

ZRXElement* ZRXStack::top() const {
  const int32_t n = stack_.count();
  return n == 0 ? nullptr : stack_[n - 1].ptr();
}
