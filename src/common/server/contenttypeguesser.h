// ContentTypeGuesser: the MIME type (and, for compressed content, the
// content encoding "x-gzip" or "x-compress") of content of which only the
// document type name and the first bytes are known.
//
// By document type (exact, case-sensitive), the signatures tried top to
// bottom, the first that holds deciding:
//   "Image":      "JFIF" at bytes 6-9 image/jpeg; "GIF87a"/"GIF89a" image/gif;
//                 "II" or "MM" at bytes 0-1 image/tiff
//   "PostScript": always application/postscript; 1F 8B x-gzip, 1F 9D
//                 x-compress
//   "Scene":      "#VRML" x-world/x-vrml (1F 8B / 1F 9D: the same with the
//                 encoding); anything else x-world/x-sdf
//   "Sound":      "WAVE" at bytes 8-11 audio/x-wav, else audio/basic
//   "Movie":      "AVI " at bytes 8-11 video/x-msvideo, else video/mpeg
// Anything else is application/octet-stream. A signature that does not lie
// wholly within the given bytes does not match. guess always answers true.
//
// One process-wide instance (instance(), made on first use; setInstance
// replaces it and owns the new one). guess touches no shared state.
#ifndef ZR_COMMON_SERVER_CONTENTTYPEGUESSER_H
#define ZR_COMMON_SERVER_CONTENTTYPEGUESSER_H

#include "common/utils/str.h"

class ContentTypeGuesser {
 public:
  static ContentTypeGuesser* instance();
  static void setInstance(ContentTypeGuesser* guesser);

  bool guess(const char* data, int length, const RString& docType, RString& type,
             RString& encoding) const;
  bool guess(const RString& data, const RString& docType, RString& type, RString& encoding) const;
};

#endif
