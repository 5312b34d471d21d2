// Rights values, unlink rights and authors from clients: the rights
// evaluation of a link-destination record and the link-destination checks
// (read, write, unlink) for a few users and group lists, against a clock
// fixed in the middle of the time window's range. Every level is 0, 1 or
// 2; nothing is read outside the texts. The input is cut into five texts
// by its first five bytes (their lengths): Rights, the unlink rights,
// Author, TimeOpen and TimeExpire; what is left is appended to Rights.
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbclock.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/linkdestbase.h"

namespace {

class FuzzDest : public DBObject {
 public:
  explicit FuzzDest(Base* record) : DBObject(record) {}
  bool isLinkDest() const override { return true; }
  bool checkRead(DBAccessCache& c, const RString& u, const RStringSet& a, const RStringSet& b,
                 bool w) override {
    return linkDestCheckRead(c, u, a, b, w);
  }
  bool checkUnlink(DBAccessCache& c, const RString& u, const RString& t, const RStringSet& a,
                   const RStringSet& b, bool w) override {
    return linkDestCheckUnlink(c, u, t, a, b, w);
  }
  bool checkWrite(DBAccessCache& c, uint32_t r, const RString& u, const RStringSet& a,
                  const RStringSet& b) override {
    return linkDestCheckWrite(c, r, u, a, b);
  }
};

uint32_t fixedNow() { return 0x80000000u | 1500000000u; }

RString text(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DBClock::setSource(fixedNow);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  zrfuzz::Input in(data, size);
  size_t lengths[5];
  for (size_t& n : lengths) n = in.byte();
  std::string parts[5];
  for (int i = 0; i < 5; ++i) parts[i] = in.bytes(lengths[i]);
  parts[0] += in.rest();

  LinkDestBase* record = new LinkDestBase;
  record->setObjectId(5);
  record->setRights(text(parts[0]));
  record->setAuthor(text(parts[2]));
  record->setTimeOpen(text(parts[3]));
  record->setTimeExpire(text(parts[4]));
  if (lengths[0] % 2 == 1) record->setRemoteId("0x00000001 0x00000002");
  FuzzDest* object = new FuzzDest(record);
  object->ref();

  RStringSet a, b;
  a.insert("staff");
  a.insert("g");
  b.insert("crew");
  b.insert("");
  const RString users[] = {"carl", "anonymous", "system", "bob", "staff", text(parts[2])};
  for (const RString& user : users) {
    const int32_t level = object->accessLevel(user, a, b);
    if (level < 0 || level > 2) __builtin_trap();
    DBAccessCache cache;
    object->checkRead(cache, user, a, b, false);
    object->checkWrite(cache, 1, user, a, b);
    object->checkUnlink(cache, user, text(parts[1]), a, b, true);
    int32_t cached = -1;
    if (!cache.find(5, cached) || cached != level) __builtin_trap();
    object->isOwner(user);
  }
  DBRequestState::current().db_error_code = 0;
  object->unref();
  return 0;
}
