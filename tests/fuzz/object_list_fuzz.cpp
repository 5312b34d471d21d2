// Object lists as the document cache server answers them: the first byte is
// the length of a suffix taken from the input, the rest is the answer. The
// list agrees with a line model (runs of non-empty lines, each closed by a
// newline and the suffix), and its lengths add up to its text.
#include <string>
#include <vector>

#include "common/doccache/common/dcobjects.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  zrfuzz::Input in(data, size);
  const std::string suffix = in.bytes(in.byte() % 32);
  const std::string answer = in.rest();

  std::string model;
  std::vector<int32_t> lengths;
  std::string object;
  size_t from = 0;
  while (from <= answer.size()) {
    size_t nl = answer.find('\n', from);
    if (nl == std::string::npos) nl = answer.size();
    const std::string line = answer.substr(from, nl - from);
    if (line.empty()) {
      if (!object.empty()) {
        object += suffix;
        model += object;
        lengths.push_back(static_cast<int32_t>(object.size()));
        object.clear();
      }
    } else {
      object += line + "\n";
    }
    from = nl + 1;
  }
  if (!object.empty()) {
    object += suffix;
    model += object;
    lengths.push_back(static_cast<int32_t>(object.size()));
  }

  const DcObjects list(RString(answer.data(), static_cast<int>(answer.size())),
                       RString(suffix.data(), static_cast<int>(suffix.size())));
  if (list.failed()) __builtin_trap();
  if (std::string(list.text().chars(), static_cast<size_t>(list.text().length())) != model)
    __builtin_trap();
  if (list.count() != static_cast<int32_t>(lengths.size())) __builtin_trap();
  int64_t sum = 0;
  for (int32_t i = 0; i < list.count(); ++i) {
    if (list.lengths()[i] != lengths[static_cast<size_t>(i)]) __builtin_trap();
    sum += list.length(i);
  }
  if (sum != list.text().length() || (list.count() == 0) != (list.text().length() == 0))
    __builtin_trap();

  DcObjects copy;
  copy = list;
  if (!(copy.text() == list.text()) || copy.count() != list.count()) __builtin_trap();
  return 0;
}
