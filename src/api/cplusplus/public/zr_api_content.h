// ZR_API_Content: a document body as a one-way stream of bytes.
//
// A content has a length (-1 when unknown), counts the bytes it delivered
// (consumed) and tells when no more will come (eof). read() copies up to n
// bytes and returns the count, 0 at the end and below 0 on failure; a reader
// reads until read() returns 0 or less. ok() and error() tell why a content
// failed: its reason list (source 50002 for a file that cannot be opened or
// read, or for a content that stands for a failed retrieval).
//
// Copies of a handle share one implementation and so one position: reading
// through one copy moves the others. The implementation is released (and
// told to clean up) when the last handle holding it goes.
//
// A default handle has no implementation (a record's content until one is
// set; the content of a failed operation may be one). It reads as a failed
// content: length -1, consumed 0, eof true, every read -1, ok false, and
// error the reason 2 of source 50002. Test the operation's error before
// reading its content. The file constructor takes ZR_API_CONTENT_FILE
// first, only to tell it apart from the one that takes the content's text.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_CONTENT_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_CONTENT_H

#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_string.h"

class ContentPrivate;

// The selector of ZR_API_Content's file constructor; its one value.
enum ZR_API_ContentFile { ZR_API_CONTENT_FILE };

class ZR_API_Content {
 public:
  // No implementation (a record's content until one is set).
  ZR_API_Content();
  // The bytes of text (a copy).
  explicit ZR_API_Content(const ZR_API_String& text);
  // The bytes of the file at path, read as they are asked for.
  ZR_API_Content(ZR_API_ContentFile, const ZR_API_String& path);
  // For the implementation: a handle sharing p's implementation.
  explicit ZR_API_Content(const ContentPrivate& p);
  ZR_API_Content(const ZR_API_Content& o);
  ZR_API_Content& operator=(const ZR_API_Content& o);
  virtual ~ZR_API_Content();

  int length() const;
  int consumed() const;
  bool eof() const;
  int read(char* buffer, int n);
  // The reason list is no error.
  bool ok() const;
  ZR_API_Error error() const;

  // For the implementation: the holder (never null).
  const ContentPrivate* impl_() const { return impl_ptr_; }

 private:
  // The holder has no implementation.
  bool unset_() const;

  ContentPrivate* impl_ptr_;
};

#endif
