/*
 * Implements a document's match features: a nonzero weight and an optional owned list of
 * positions, copied deeply on copy and assignment. Two features are joined either by root mean
 * square (combine, used when duplicate ids are folded) or by sum. mergePositions keeps only the
 * positions that lie near a position of the other list. The rest turns the weight and positions
 * into text and reads a weight back from text.
 */
#include "common/fulltext/common/features.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/fulltext/common/features";

// A null list stays null; otherwise the result is a fresh copy.
PositionList* copyOf(const PositionList* p) { return p ? new PositionList(*p) : nullptr; }

// Copies a and then adds b into the copy, leaving both inputs unchanged.
PositionList* unionOf(const PositionList& a, const PositionList& b) {
  PositionList* u = new PositionList(a);
  u->unite(b);
  return u;
}

// Builds a printf format at run time from a format of formats.
std::string formatOf(const char* pattern, int a, int b = 0) {
  char format[32];
  std::snprintf(format, sizeof format, pattern, a, b);
  return format;
}

}  // namespace

Features::Features(float weight) : weight_(weight), positions_(nullptr) {
  ZR_ASSERT(weight != 0.0f, "Features::Features(): null weight", kPath);
}

Features::Features(float weight, const PositionList* positions)
    : weight_(weight), positions_(copyOf(positions)) {
  ZR_ASSERT(weight != 0.0f, "Features::Features(): null weight", kPath);
}

Features::Features(const Features& o) : weight_(o.weight_), positions_(copyOf(o.positions_)) {}

Features& Features::operator=(const Features& o) {
  if (this == &o) return *this;
  // Copies before deleting, so the old list is still in place if the copy cannot be made.
  PositionList* fresh = copyOf(o.positions_);
  delete positions_;
  positions_ = fresh;
  weight_ = o.weight_;
  return *this;
}

Features::~Features() { delete positions_; }

Features Features::combine(const Features& a, const Features& b) {
  // Computed in double. Weights 0.6 and 0.8 give about 0.707; when only one side has positions,
  // the result has none.
  const double w = std::sqrt((double(a.weight_) * a.weight_ + double(b.weight_) * b.weight_) / 2.0);
  Features out(static_cast<float>(w));
  if (a.positions_ && b.positions_) out.positions_ = unionOf(*a.positions_, *b.positions_);
  return out;
}

Features Features::sum(const Features& a, const Features& b) {
  Features out(a.weight_ + b.weight_);
  // When both lists are present the result is their union; otherwise it copies whichever list
  // exists, or has none.
  if (a.positions_ && b.positions_)
    out.positions_ = unionOf(*a.positions_, *b.positions_);
  else
    out.positions_ = copyOf(a.positions_ ? a.positions_ : b.positions_);
  return out;
}

bool Features::mergePositions(PositionList& result, const PositionList& a, const PositionList& b,
                              int32_t distance) {
  result.clear();
  // With a negative distance the result is the union of both lists, and nothing is filtered.
  if (distance < 0) {
    result = a;
    result.unite(b);
    return true;
  }
  ZR_ASSERT(a.count() > 0 && b.count() > 0,
            "Features::mergePositions(): at least one position list empty", kPath);
  for (int32_t i = 0; i < a.count(); ++i) {
    // Positions are widened to 64 bits, so the difference cannot overflow int32. With distance 2,
    // a = {3, 10} and b = {5, 20}, only 3 and 5 lie within 2 of each other, so the result is {3,
    // 5} and the method returns true.
    const int64_t p = a[i];
    bool near = false;
    for (int32_t j = 0; j < b.count(); ++j) {
      const int64_t q = b[j];
      if (std::llabs(p - q) <= distance) {
        result.insert(b[j]);
        near = true;
      }
    }
    if (near) result.insert(a[i]);
  }
  return result.count() > 0;
}

RString Features::weightString() const {
  const std::string format = formatOf("%%%d.%df", 10, 8);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, format.c_str(), double(weight_));
  // snprintf returns the full length even when it truncates, so n >= 64 means buf holds a cut
  // string and a second buffer is sized for it.
  if (n < int(sizeof buf)) return RString(buf);
  // Very large weights print wider than the buffer.
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), format.c_str(), double(weight_));
  return RString(big.c_str());
}

RString Features::positionsString() const {
  if (!positions_) return RString("");
  const std::string format = formatOf("%%%dd", 5);
  // Measure first: positions wider than five digits take more room.
  size_t total = 0;
  for (int32_t i = 0; i < positions_->count(); ++i)
    total += size_t(std::snprintf(nullptr, 0, format.c_str(), (*positions_)[i])) + 1;
  std::string out;
  out.reserve(total);
  char one[32];
  for (int32_t i = 0; i < positions_->count(); ++i) {
    // For example, positions 3 and 123456 give "    3 123456 ".
    std::snprintf(one, sizeof one, format.c_str(), (*positions_)[i]);
    out += one;
    out += ' ';
  }
  return RString(out.c_str());
}

void Features::write(OBuffer& out) const {
  zr_trace("Features::write()");
  ZR_ASSERT(positions_ == nullptr, "Features::write(): writing positions not implemented", kPath);
  char buf[64];
  // The weight is printed with six decimals, so 0.5 becomes "0.500000".
  int n = std::snprintf(buf, sizeof buf, "%f", double(weight_));
  if (n < int(sizeof buf)) {
    out.append(buf, n);
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), "%f", double(weight_));
  out.append(big.c_str(), n);
}

int32_t Features::read(float& weight, const char* text, int32_t length) {
  char copy[64];
  int32_t n = 0;
  // Stops at the first character that is not a digit, sign or full stop. For example, "0.75;3"
  // gives 0.75 and returns 4, while "1e5" reads only "1". A null text reads nothing.
  while (text && n < length && n < 63) {
    const char c = text[n];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) break;
    copy[n++] = c;
  }
  if (n == 0) {
    zr_trace("Features::read(): could not even read one character of the weight");
    return -1;
  }
  copy[n] = '\0';
  float w = 0;
  // When sscanf cannot parse the characters (for example "+-"), the weight is left unchanged but
  // the count is still returned.
  if (std::sscanf(copy, "%f", &w) == 1) weight = w;
  return n;
}

void Features::print(FILE* f) const {
  std::fprintf(f, "%f", double(weight_));
  if (!positions_) return;
  std::fputc(';', f);
  for (int32_t i = 0; i < positions_->count(); ++i)
    std::fprintf(f, i ? ",%d" : "%d", (*positions_)[i]);
}

std::ostream& operator<<(std::ostream& os, const Features& f) {
  os << double(f.weight());
  if (const PositionList* p = f.positions()) {
    os << ';';
    for (int32_t i = 0; i < p->count(); ++i) {
      if (i) os << ',';
      os << (*p)[i];
    }
  }
  return os;
}
