#include "common/doccache/common/dcobjects.h"

#include <cstdint>
#include <cstdio>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/doccache/common/dcobjects";

// The longest text an RString holds (its length and a NUL in 32 bits).
const int64_t kMaxText = INT32_MAX - 1;

// Walks the answer: copy(p, n) for the bytes of objects (a missing last
// newline is passed as "\n"), end() after each object.
template <class Copy, class End>
void walk(const RString& answer, Copy copy, End end) {
  enum State { kBetween, kInLine, kLineStart };
  State state = kBetween;
  const char* p = answer.chars();
  const int32_t n = answer.length();
  int32_t run = 0;  // start of the bytes not yet passed to copy
  for (int32_t i = 0; i < n; ++i) {
    const char c = p[i];
    switch (state) {
      case kBetween:
        if (c != '\n') {
          run = i;
          state = kInLine;
        }
        break;
      case kInLine:
        if (c == '\n') state = kLineStart;
        break;
      case kLineStart:
        if (c == '\n') {
          copy(p + run, i - run);  // the object's lines, not the empty one
          end();
          state = kBetween;
        } else {
          state = kInLine;
        }
        break;
    }
  }
  if (state == kInLine) {
    copy(p + run, n - run);
    copy("\n", 1);
    end();
  } else if (state == kLineStart) {
    copy(p + run, n - run);
    end();
  }
}

}  // namespace

DcObjects::DcObjects(const RString& answer, const RString& suffix) : count_(0), failed_(false) {
  parse_(answer, suffix);
}

DcObjects::DcObjects(const RString& answer) : count_(0), failed_(false) {
  parse_(answer, RString());
}

int32_t DcObjects::length(int32_t i) const {
  ZR_ASSERT(i >= 0 && i < count_, "DcObjects::length(): index out of range", kPath);
  return lengths_[static_cast<size_t>(i)];
}

void DcObjects::parse_(const RString& answer, const RString& suffix) {
  // First the size, so that no length overflows and the text is made once.
  int64_t copied = 0;
  int64_t objects = 0;
  walk(
      answer, [&](const char*, int32_t n) { copied += n; }, [&]() { ++objects; });
  const int64_t total = copied + objects * suffix.length();
  if (total > kMaxText) {
    std::fprintf(stderr, "DcObjects::parse_(): answer of %lld objects too large to list\n",
                 static_cast<long long>(objects));
    std::fflush(stderr);
    failed_ = true;
    return;
  }

  RString out;
  out.reserve(static_cast<int>(total));
  std::vector<int32_t> lengths;
  lengths.reserve(static_cast<size_t>(objects));
  int32_t current = 0;
  walk(
      answer,
      [&](const char* p, int32_t n) {
        out.append(p, n);
        current += n;
      },
      [&]() {
        if (suffix.length() > 0) {
          out.append(suffix.chars(), suffix.length());
          current += suffix.length();
        }
        lengths.push_back(current);
        current = 0;
      });
  if (out.length() == 0) return;
  ZR_ASSERT(!lengths.empty(), "DcObjects::parse_(): no lengths though data", kPath);
  text_ = out;
  count_ = static_cast<int32_t>(lengths.size());
  lengths_ = lengths;
}
