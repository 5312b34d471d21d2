// Field filters: the text normalisations that run on an attribute value
// before it is split into index words.
//
// A FieldFilter is a counted object (FieldFilterPtr), so one filter can
// stand in several lists; filters have no state. doIt writes the filtered
// form of the input into the output and answers whether it succeeded (the
// three filters here always do). Input bytes are arbitrary: a NUL byte ends
// the text for the entity-decoding filters, as it does for RString's
// transformations; nothing reads past the value.
//
//   SGMLISOToLowerASCIIFilter  RString::foldToAscii (entities and Latin-1
//                              letters to lower-case ASCII)
//   ASCIILowerFilter           words at blank/tab/line feed, each word of
//                              bytes below 0x80 lower-cased, others kept;
//                              joined by single blanks
//   SGMLToISOFilter            RString::decodeEntities
//
// FieldFilterList runs its entries in order, each on the previous one's
// output (the first on the input); null entries are skipped. An empty list
// copies the input; a list of null entries leaves the output untouched.
// The first failing filter ends the run with false (its output kept).
// Under verbose_flag each step writes a trace line to standard error.
#ifndef ZR_COMMON_KESTOVA_FIELDFILTER_H
#define ZR_COMMON_KESTOVA_FIELDFILTER_H

#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class FieldFilter : public virtual RefCounted {
 public:
  ~FieldFilter() override {}
  virtual bool doIt(const RString& input, RString& output) = 0;
  // The class name, for trace lines.
  virtual const char* name() const = 0;
};

typedef SmartPtr<FieldFilter> FieldFilterPtr;

class SGMLISOToLowerASCIIFilter : public FieldFilter {
 public:
  bool doIt(const RString& input, RString& output) override;
  const char* name() const override { return "SGMLISOToLowerASCIIFilter"; }
};

class ASCIILowerFilter : public FieldFilter {
 public:
  bool doIt(const RString& input, RString& output) override;
  const char* name() const override { return "ASCIILowerFilter"; }
};

class SGMLToISOFilter : public FieldFilter {
 public:
  bool doIt(const RString& input, RString& output) override;
  const char* name() const override { return "SGMLToISOFilter"; }
};

class FieldFilterList : public RArray<FieldFilterPtr> {
 public:
  bool doIt(const RString& input, RString& output) const;
};

#endif
