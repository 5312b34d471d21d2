// What the two readers of exchange files share: the results of a parse call,
// the element callbacks with their stack, and the stack of open elements.
//
// ZRXCallback: the base of every element callback. A reader calls only the
// callback on top of its callback stack, once per event: the start of an
// element (all attributes of its tag set), its end (the same element), and
// pieces of element text. True lets the parse go on; false stops it
// (ZRX_STOP). A callback that wants the events of a nested element pushes
// its successor during handleStartCallback; a callback pops itself during
// the handleEndCallback of its own element. Callbacks are counted objects
// held through ZRXCallbackPtr; a stack holds one count of each callback on
// it, and a reader keeps the callback it is calling alive until the call
// returns, so that a callback may pop itself.
//
// ZRXStack: the open elements, innermost on top, each held through its
// counted pointer. A callback that keeps an element beyond its call takes a
// ZRXElementPtr of its own.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXCALLBACK_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXCALLBACK_H

#include <cstdint>

#include "common/exchange/utils/zrxelement.h"
#include "common/kestova/goid.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// A list of global ids, in the order given.
typedef RArray<GOid> GOidVector;

// The reader's status. A parse call returns only ZRX_WAIT, ZRX_STOP or
// ZRX_ERROR; the others are steps inside a call.
enum ZRXSequentialParserStatus {
  ZRX_CONTINUE = 0,  // go on reading the input
  ZRX_STARTTAG = 1,  // a start tag was completed and reported
  ZRX_ENDTAG = 2,    // an end tag or the end of an empty element: close it
  ZRX_WAIT = 3,      // the input is used up (or a CONTENT element ended)
  ZRX_STOP = 5,      // a callback returned false; final until reset
  ZRX_ERROR = 6      // the input cannot be parsed; final until reset
};

class ZRXCallback : public virtual RefCounted {
 public:
  ZRXCallback() {}
  ~ZRXCallback() override {}

  virtual bool handleStartCallback(ZRXElement* element);
  virtual bool handleEndCallback(ZRXElement* element);
  // A piece of element text (see the readers for how text is cut).
  virtual bool handleContentCallback(RString& text);

  // The element this callback handles ("OBJECT", "CHILDREN", ...); empty in
  // the base.
  const RString& name() const { return name_; }
  void setName(const RString& name) { name_ = name; }

  // Appends the global ids of one line of an id list to out: words of 17
  // characters ("hhhhhhhh:llllllll", either case) separated by one blank.
  // One blank at the start and one at the end are accepted. False at the
  // first word that is not such an id (an empty word between two blanks
  // included); the ids appended before it stay.
  static bool readGOidList(const RString& text, GOidVector& out);

 private:
  RString name_;
};
typedef SmartPtr<ZRXCallback> ZRXCallbackPtr;

class ZRXCallbackStack {
 public:
  void push(const ZRXCallbackPtr& callback) { stack_.append(callback); }
  // Hands the stack's reference to out; false (out unchanged) when empty.
  bool pop(ZRXCallbackPtr& out);
  // Null when empty.
  ZRXCallbackPtr top() const;
  void clear() { stack_.clear(); }
  int32_t size() const { return stack_.count(); }

 private:
  RArray<ZRXCallbackPtr> stack_;
};

class ZRXStack : public RefCounted {
 public:
  void push(const ZRXElementPtr& element) { stack_.append(element); }
  // False (out unchanged) when empty.
  bool pop(ZRXElementPtr& out);
  // Null when empty.
  ZRXElement* top() const;
  int32_t size() const { return stack_.count(); }
  // Drops the stack's references; elements nobody else holds are deleted.
  void clear() { stack_.clear(); }

 private:
  RArray<ZRXElementPtr> stack_;
};

#endif
