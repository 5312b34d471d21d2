/*
 * Collects error, warning and notice reasons in one process-wide ErrorCollector, created on first
 * use, and tells the listeners registered for each source. The static entry points fill in a
 * default source and hand the reason to the put methods of instance(). These store it only when
 * the matching keep flag is set, mark failure for errors, and tell the source's listeners first,
 * then those registered under source 0. A listener can end the dispatch early. For errors it does
 * so by making ok() true again, as clear() does; for warnings and notices it does so by emptying
 * the stored list of that kind.
 */
#include "common/errorhandler/errorcollector.h"

#include <ostream>

namespace {
MessageHandler* describer = nullptr;
}  // namespace

// Only the pointer is kept; messageHandler returns null until this is called.
void Reason::initialize(MessageHandler* handler) { describer = handler; }

MessageHandler* Reason::messageHandler() { return describer; }

Reason interfaceReason(int32_t stubError) {
  Reason r(stubError);
  r.setSource(Reason::kInterfaceSource).setSourceName(Reason::interfaceSourceName());
  r.type = Reason::kError;
  return r;
}

std::ostream& operator<<(std::ostream& os, const Reason& r) {
  // Each reason prints as unsigned source, colon and code, then a newline, so print below puts its
  // space after that newline.
  return os << static_cast<uint32_t>(r.source) << ':' << r.code << std::endl;
}

template <>
void RArrayBase<Reason>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

template <class L>
void ListenerMap<L>::add(int32_t source, L* l) {
  int32_t pos;
  // The position is looked up again after inserting, because the insert can place the new entry
  // anywhere in the ordered array.
  if (!entries_.find(Entry(source), pos)) {
    entries_.insert(Entry(source));
    entries_.find(Entry(source), pos);
  }
  // Entries are only reachable through the const operator[]; the list is
  // the one field that does not take part in the order.
  const_cast<Entry&>(entries_[pos]).listeners.append(l);
}

template <class L>
void ListenerMap<L>::remove(int32_t source, L* l) {
  int32_t pos;
  if (!entries_.find(Entry(source), pos)) return;
  // Only the first matching entry is removed; an empty entry stays in the map.
  RArray<L*>& list = const_cast<Entry&>(entries_[pos]).listeners;
  for (int32_t i = 0; i < list.count(); ++i) {
    if (list[i] == l) {
      list.remove(i);
      return;
    }
  }
}

template <class L>
RArray<L*> ListenerMap<L>::of(int32_t source) const {
  int32_t pos;
  if (!entries_.find(Entry(source), pos)) return RArray<L*>();
  // A copy, so later changes to the map do not affect a list being walked.
  return entries_[pos].listeners;
}

template class ListenerMap<ErrorListener>;
template class ListenerMap<WarningListener>;
template class ListenerMap<NoticeListener>;

namespace {

// setInstance replaces this pointer without deleting the earlier collector.
ErrorCollector* theCollector = nullptr;

// The reason with the defaults filled in when it names no source.
Reason withDefaults(const Reason& r, int32_t source, const RString& sourceName) {
  Reason out(r);
  // Source 0 means none: both source and name are then filled in, while a reason with its own
  // source keeps its name even when that name is empty.
  if (out.source == 0) {
    out.source = source;
    out.sourcename = sourceName;
  }
  return out;
}

}  // namespace

ErrorCollector::ErrorCollector()
    : failed_(false),
      keepErrors_(false),
      keepWarnings_(false),
      keepNotices_(false),
      keepUnrolled_(false) {}

ErrorCollector::~ErrorCollector() {}

ErrorCollector* ErrorCollector::instance() {
  if (theCollector == nullptr) theCollector = new ErrorCollector;
  return theCollector;
}

void ErrorCollector::setInstance(ErrorCollector* c) { theCollector = c; }

bool ErrorCollector::addErrorRecord(const Reason& r, int32_t source, const RString& sourceName) {
  instance()->putError(withDefaults(r, source, sourceName));
  // Returns false in every case.
  return false;
}

void ErrorCollector::addWarningRecord(const Reason& r, int32_t source, const RString& sourceName) {
  instance()->putWarning(withDefaults(r, source, sourceName));
}

void ErrorCollector::addNoticeRecord(const Reason& r, int32_t source, const RString& sourceName) {
  instance()->putNotice(withDefaults(r, source, sourceName));
}

bool ErrorCollector::addError(int32_t source, const RString& sourceName) {
  Reason r;
  r.setSource(source).setSourceName(sourceName);
  // Marked unrolled, so putError drops it unless keepUnrolled_ is set.
  r.isunrolled = true;
  instance()->putError(r);
  return false;
}

bool ErrorCollector::addErrorIfFailed(int32_t source, const RString& sourceName) {
  // Adds only when a failure is already recorded; the result is read after the listeners ran, so
  // one that cleared the collector makes it true.
  if (!ok()) addError(source, sourceName);
  return ok();
}

bool ErrorCollector::ok() { return !instance()->failed_; }

bool ErrorCollector::firstError(Reason& out) {
  const ReasonVector& e = instance()->errors_;
  // Only kept errors are seen: with keepErrors_ false this answers false even while ok() is false.
  if (e.count() == 0) return false;
  out = e[0];
  return true;
}

bool ErrorCollector::lastError(Reason& out) {
  const ReasonVector& e = instance()->errors_;
  if (e.count() == 0) return false;
  out = e[e.count() - 1];
  return true;
}

bool ErrorCollector::hasWarnings() { return instance()->warnings_.count() > 0; }

void ErrorCollector::clearWarnings() { instance()->warnings_.clear(); }

bool ErrorCollector::hasNotices() { return instance()->notices_.count() > 0; }

void ErrorCollector::clearNotices() { instance()->notices_.clear(); }

namespace {

// Tells the listeners of one source, in order, walking a copy of the list so
// that listeners may register or remove listeners meanwhile. False as soon
// as ended() says a listener ended the dispatch.
template <class L, class Tell, class Ended>
bool tellListeners(const ListenerMap<L>& map, int32_t source, Tell tellOne, Ended ended) {
  RArray<L*> list = map.of(source);
  for (int32_t i = 0; i < list.count(); ++i) {
    tellOne(list[i]);
    if (ended()) return false;
  }
  return true;
}

// The source's listeners, then those of every source (0).
template <class L, class Tell, class Ended>
void dispatch(const ListenerMap<L>& map, int32_t source, Tell tellOne, Ended ended) {
  if (tellListeners(map, source, tellOne, ended)) tellListeners(map, 0, tellOne, ended);
}

}  // namespace

void ErrorCollector::putError(const Reason& in) {
  Reason r(in);
  r.type = Reason::kError;
  // A dropped unrolled error is neither stored nor marked as failure, and no listener hears of it.
  if (r.isunrolled && !keepUnrolled_) return;
  store_(keepErrors_, errors_, r);
  // Failure is marked whether or not the reason was stored.
  failed_ = true;
  dispatch(
      errorListeners_, r.source,
      [&r](ErrorListener* l) {
        if (r.isunrolled)
          l->unrolledError(r);
        else
          l->error(r);
      },
      [this] { return !failed_; });
}

// A warning (notice) listener ends the dispatch by emptying the stored list;
// when the kind is not stored every listener is told.
void ErrorCollector::putWarning(const Reason& in) {
  Reason r(in);
  r.type = Reason::kWarning;
  // When warnings are not kept the end test is always false, so every listener is told.
  bool stored = store_(keepWarnings_, warnings_, r);
  dispatch(
      warningListeners_, r.source, [&r](WarningListener* l) { l->warning(r); },
      [this, stored] { return stored && warnings_.count() == 0; });
}

void ErrorCollector::putNotice(const Reason& in) {
  Reason r(in);
  r.type = Reason::kNotice;
  bool stored = store_(keepNotices_, notices_, r);
  dispatch(
      noticeListeners_, r.source, [&r](NoticeListener* l) { l->notice(r); },
      [this, stored] { return stored && notices_.count() == 0; });
}

bool ErrorCollector::store_(bool keep, ReasonVector& list, const Reason& r) {
  if (!keep) return false;
  // The kind's list and the combined list both grow; clearWarnings and clearNotices empty only the
  // kind's list, while clear empties all of them.
  list.append(r);
  reasons_.append(r);
  return true;
}

void ErrorCollector::clear() {
  errors_.clear();
  failed_ = false;
  warnings_.clear();
  notices_.clear();
  reasons_.clear();
}

void ErrorCollector::addListener(ReasonListener* l, int32_t source) {
  // One listener is entered in all three maps under the same source, and removeListener takes it
  // out of all three.
  errorListeners_.add(source, l);
  warningListeners_.add(source, l);
  noticeListeners_.add(source, l);
}

void ErrorCollector::removeListener(ReasonListener* l, int32_t source) {
  errorListeners_.remove(source, l);
  warningListeners_.remove(source, l);
  noticeListeners_.remove(source, l);
}
