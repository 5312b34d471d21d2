// The texts of error values.
//
// serverErrorText: the session server's fixed English texts of the values 0
// to 511 (classes 0 and 1), plus 512 and 1024; "no description for this
// error available" for any other value.
// errorDescription: a text for any value: the server text for 0 to 511,
// "Fulltext error: no descriptions yet" for class 2, "Document Cache error: "
// and the English document cache text for class 4, else "no description for
// this error available".
// dcErrorText: the document cache table, 59 rows (codes 0 to 58) by the nine
// user-interface languages. Only English and German hold texts; a cell that
// holds nothing falls back to English, while German row 37 holds a text of
// no characters, which is returned as it is. The texts are static.
#ifndef ZR_COMMON_ERRORHANDLER_ERRORTEXTS_H
#define ZR_COMMON_ERRORHANDLER_ERRORTEXTS_H

#include <cstdint>

#include "common/utils/str.h"

RString serverErrorText(int32_t code);
RString errorDescription(int32_t value);
// The text of code (row 58 for codes above 57) in language.
// REQUIRES: 0 <= code <= 255, 0 <= language <= 8.
const char* dcErrorText(int32_t code, int language);

#endif
