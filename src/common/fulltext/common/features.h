// Features: how well one document matched a full-text query, a weight and,
// when the full-text server reports them, the word positions of the hit.
//
// Invariants: the weight is never 0 (every constructor checks it: a fatal
// assertion "Features::Features(): null weight"); a present position list
// is ascending, without repeats and never empty. Features own their
// position list (null when the hit has none); copies are deep.
//
// Text forms: weightString "%10.8f"; positionsString "%5d " per position;
// write() appends the weight with "%f" (positions cannot be written);
// read() takes the leading number characters of a text. No wire bytes are
// produced here: document lists put the weight on the request streams.
#ifndef ZR_COMMON_FULLTEXT_COMMON_FEATURES_H
#define ZR_COMMON_FULLTEXT_COMMON_FEATURES_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/doccache/common/rsortedvector.h"
#include "common/utils/buffer.h"
#include "common/utils/str.h"

typedef RSortedVector<int32_t> PositionList;

class Features {
 public:
  explicit Features(float weight);
  // Copies positions (null: no positions).
  Features(float weight, const PositionList* positions);
  Features(const Features& o);
  Features& operator=(const Features& o);
  ~Features();

  float weight() const { return weight_; }
  // The position list, or null.
  const PositionList* positions() const { return positions_; }

  // Weight sqrt((a² + b²) / 2); positions the union when both have a list,
  // none otherwise.
  static Features combine(const Features& a, const Features& b);
  // Weight a + b; positions the union of those present.
  static Features sum(const Features& a, const Features& b);
  // A negative distance: result is the union, true. Otherwise every
  // position of either list within distance of one of the other list;
  // true when any. REQUIRES: both lists non-empty when distance >= 0.
  static bool mergePositions(PositionList& result, const PositionList& a, const PositionList& b,
                             int32_t distance);

  RString weightString() const;
  RString positionsString() const;
  // Appends the weight with "%f". REQUIRES: no positions.
  void write(OBuffer& out) const;
  // Reads the leading digits, signs and full stops of text (at most length
  // characters, at most 63) as a weight; the number of characters used, or
  // -1 when there is none (weight unchanged).
  static int32_t read(float& weight, const char* text, int32_t length);

  // "%f" of the weight; with positions ";" and the positions joined by ",".
  void print(FILE* f) const;

 private:
  float weight_;
  PositionList* positions_;
};

// The weight as the stream prints a double; with positions ";" and the
// positions joined by "," (0.5;3,7,12).
std::ostream& operator<<(std::ostream& os, const Features& f);

#endif
