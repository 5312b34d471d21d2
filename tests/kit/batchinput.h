// Many documents on one input, for the test programs that dump what a
// parser makes of a document: one process for a whole corpus, as a start
// of such a program costs far more than a document under the sanitizers.
//
// Each document is its length in decimal, a newline and its bytes; the
// input ends after the last document.
#ifndef ZR_TESTS_KIT_BATCHINPUT_H
#define ZR_TESTS_KIT_BATCHINPUT_H

#include <cstdlib>
#include <istream>
#include <string>

namespace zrtest {

// The next document of in. False at the end of the input (*error empty)
// or on a malformed or short document (*error says which).
inline bool nextBatchDocument(std::istream& in, std::string* doc, std::string* error) {
  error->clear();
  std::string length;
  if (!std::getline(in, length)) return false;
  char* end = nullptr;
  const long n = std::strtol(length.c_str(), &end, 10);
  if (length.empty() || *end != '\0' || n < 0 || n > (1L << 30)) {
    *error = "bad length line \"" + length + "\"";
    return false;
  }
  doc->assign(static_cast<size_t>(n), '\0');
  if (n > 0 && !in.read(&(*doc)[0], n)) {
    *error = "a document ends early";
    return false;
  }
  return true;
}

}  // namespace zrtest

#endif
