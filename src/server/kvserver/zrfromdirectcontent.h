// ZRFromDirectContent: the spool source that streams a document's content
// out of a saved configuration file.
//
// Reads on demand (a FromElsewhere): each read asks the direct-content
// object to decode at most chunksize bytes into a new buffer, which becomes
// the chunk without a copy, so the content is never held whole. The
// executor gives the document data header it has written as the one initial
// chunk (the default reference number -1 adds no header of its own). The
// first read that yields no bytes ends the data; a failed read ends it the
// same way, so the client receives the content up to that point and the
// source never sets an error of its own.
//
// Ownership: counted like every source; holds one reference to the
// direct-content object, released at destruction.
#ifndef ZR_SERVER_KVSERVER_ZRFROMDIRECTCONTENT_H
#define ZR_SERVER_KVSERVER_ZRFROMDIRECTCONTENT_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/spool/from.h"

class ZRFromDirectContent : public FromElsewhere {
 public:
  // Fatal assertion: a source needs its arguments.
  ZRFromDirectContent();
  // REQUIRES: content set.
  ZRFromDirectContent(const FromArgs& args, const Ref<ZRXDirectContent>& content);
  // The four numbers of FromArgs, the default header, no initial chunks.
  ZRFromDirectContent(Spooler* spooler, int32_t refno, int32_t chunksize, int32_t maxdata);
  // REQUIRES: content set.
  ZRFromDirectContent(const Ref<ZRXDirectContent>& content, Spooler* spooler, int32_t refno,
                      int32_t chunksize, int32_t maxdata);
  ~ZRFromDirectContent() override;

  const char* className() const override { return "ZRFromDirectContent"; }

 protected:
  bool read_(SpoolDataPtr& dp) override;
  int process_data_(SpoolDataPtr& dp) override;

 private:
  Ref<ZRXDirectContent> content_;
};

#endif
