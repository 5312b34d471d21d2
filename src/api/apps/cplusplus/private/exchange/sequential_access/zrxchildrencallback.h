// ZRXChildrenCallback: the element callback of a collection's CHILDREN.
// Members written out in full get the callback that imports them (OBJECT:
// ZRXObjectCallback, CONTAINER: ZRXContainerCallback, both with this
// callback's parent list and stop flag); they report their ids on this
// server back through addChildOids when they end. A LINKED member is
// resolved here. The manager's maps hold adapted ids (adaptObject), so the
// collection (the parent list's first version) is adapted before it is
// looked up, and so is the GOID of a reference that is not EXTERNAL: a
// saved file names a member written elsewhere in it by the id the member
// had where it was saved.
//
// - its GOID is in the manager's OID map: when the object is already a
//   member of the collection (ZRXParseManager::findParent) its id joins the
//   list, otherwise a linked-map entry (object, collection) leaves the link
//   to the second phase;
// - not in the map, TYPE "INTERNAL": the object is written later in the
//   file and is imported now by a second parse from its element's offset
//   (ZRXDirectAccess over the manager's input file manager and file name;
//   without them, or when the trailer has no offset, it is skipped). The
//   manager's input stream is swapped for the time of that parse. The
//   second parse ends at the end of that one object (ZRX_STOP), at its
//   first error (30022/4 and 30022/2, pushed once) or at a failing read
//   (30022/3 and 30022/2, pushed once); it never reads past the object.
//   A LINKED met during a second parse (only a damaged file puts one
//   there) starts none of its own and is skipped;
// - not in the map, TYPE "EXTERNAL", in scope 2 only: the dummy object that
//   stands for it on this server ("RemoteID=" query) is linked like an
//   imported object, under the exported id; without a dummy a linked-map
//   entry keyed by the exported id is made. A failed query records its
//   reasons and pushes 30022/5.
//
// A parents lookup that fails records 30022/1 and 30022/2 and pushes them.
// Abort answers end the parse (false). At the CHILDREN end tag the callback
// pops itself and gives the list to a CONTAINER callback below; an empty
// stack there asserts "Callback stack error1". As a parse's top callback
// (the stop flag set) it hands nothing on and stays on the stack: a
// CHILDREN end in such a parse's input is passed over.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXCHILDRENCALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXCHILDRENCALLBACK_H

#include <cstdint>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXChildrenCallback : public ZRXCallback {
 public:
  static const int32_t kSource = 30022;

  // REQUIRES: parser and manager not null; both outlive the callback.
  ZRXChildrenCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                      const ZRXObjectPtr& parent, bool stopAfterObject);
  ~ZRXChildrenCallback() override;
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

  // Appends the ids, in order.
  virtual void addChildOids(const std::vector<GOid>& ids);
  const std::vector<GOid>& childOids() const { return childOids_; }

 private:
  bool linked_(ZRXElement* element);
  bool internal_(const GOid& goid);
  bool external_(const GOid& goid);
  // The object is a member already (id joins the list), or a linked-map
  // entry is made; a failed lookup is pushed. id: what enters the list or
  // the map.
  bool link_(ZR_API_Object& object, ZR_API_Object& parent, const GOid& id);
  // Records the two reasons and pushes them; false on abort.
  bool failed_(int32_t code);

  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXObjectPtr parent_;
  std::vector<GOid> childOids_;
  bool stopAfterObject_;
};

#endif
