/*
 * Guesses a MIME type, and for compressed content an encoding, from a document type name and the
 * leading bytes of the content. guess() picks a branch by document type and tests fixed byte
 * signatures at fixed offsets through at(). at() never reads past the given length. One shared
 * guesser lives behind a function-local pointer guarded by a function-local mutex: instance()
 * creates it on first use, and setInstance() deletes the old one and installs the new one. guess()
 * reads no shared state and always answers true.
 */
#include "common/server/contenttypeguesser.h"

#include <cstring>

#include "common/utils/refcount.h"

namespace {

// A function-local static exists from its first call, so instance() works even from static
// initialisers of other units.
ZRMutexLock& instanceLock() {
  static ZRMutexLock lock;
  return lock;
}

// Returns a reference so that instance() and setInstance() can both read and replace the single
// shared pointer.
ContentTypeGuesser*& current() {
  static ContentTypeGuesser* guesser = nullptr;
  return guesser;
}

// Whether the bytes at..at+n-1 lie within data and equal sig.
bool at(const char* data, int length, int pos, const char* sig, int n) {
  // The length test comes first, so memcmp never reads past data. For example, length 8 with a
  // 4-byte signature at position 6 needs 10 bytes, fails, and reads nothing.
  return length >= pos + n && std::memcmp(data + pos, sig, static_cast<size_t>(n)) == 0;
}

}  // namespace

// Creation happens under the lock, so concurrent first calls make just one guesser.
ContentTypeGuesser* ContentTypeGuesser::instance() {
  instanceLock().lock();
  if (!current()) current() = new ContentTypeGuesser;
  ContentTypeGuesser* g = current();
  instanceLock().unlock();
  return g;
}

// Takes ownership of guesser and deletes the previous one. A pointer got earlier from instance()
// no longer refers to a live object after this.
void ContentTypeGuesser::setInstance(ContentTypeGuesser* guesser) {
  instanceLock().lock();
  delete current();
  current() = guesser;
  instanceLock().unlock();
}

bool ContentTypeGuesser::guess(const char* d, int n, const RString& docType, RString& type,
                               RString& encoding) const {
  // Both outputs are cleared first, so a branch that sets nothing leaves encoding empty.
  type = "";
  encoding = "";
  // A null pointer or a negative length counts as no bytes. Every signature then fails, giving
  // octet-stream for Image and x-sdf for Scene.
  if (n < 0 || !d) n = 0;
  const char gzip[] = "\x1f\x8b";
  const char compress[] = "\x1f\x9d";
  if (docType == "Image") {
    if (at(d, n, 6, "JFIF", 4))
      type = "image/jpeg";
    else if (at(d, n, 0, "GIF87a", 6) || at(d, n, 0, "GIF89a", 6))
      type = "image/gif";
    else if (at(d, n, 0, "II", 2) || at(d, n, 0, "MM", 2))
      type = "image/tiff";
  } else if (docType == "PostScript") {
    type = "application/postscript";
    // Content that begins with "%!" gets no encoding. Only other content is tested for the two
    // compressed signatures.
    if (!at(d, n, 0, "%!", 2)) {
      if (at(d, n, 0, gzip, 2))
        encoding = "x-gzip";
      else if (at(d, n, 0, compress, 2))
        encoding = "x-compress";
    }
  } else if (docType == "Scene") {
    if (at(d, n, 0, "#VRML", 5)) {
      type = "x-world/x-vrml";
    } else if (at(d, n, 0, gzip, 2)) {
      type = "x-world/x-vrml";
      encoding = "x-gzip";
    } else if (at(d, n, 0, compress, 2)) {
      type = "x-world/x-vrml";
      encoding = "x-compress";
    } else {
      type = "x-world/x-sdf";
    }
  } else if (docType == "Sound") {
    type = at(d, n, 8, "WAVE", 4) ? "audio/x-wav" : "audio/basic";
  } else if (docType == "Movie") {
    type = at(d, n, 8, "AVI ", 4) ? "video/x-msvideo" : "video/mpeg";
  }
  // Reached for an unknown document type and for an Image whose bytes match no signature.
  if (type.length() == 0) type = "application/octet-stream";
  return true;
}

bool ContentTypeGuesser::guess(const RString& data, const RString& docType, RString& type,
                               RString& encoding) const {
  // Passes the string's characters and length to the pointer form, so both overloads give the same
  // result.
  return guess(data.chars(), data.length(), docType, type, encoding);
}
