// Ref<T>: the counted reference of the exchange layer. The count lives in
// the referenced object (a RefCounted); copying a reference counts one more
// holder, releasing one counts one less, and the release that leaves no
// holder deletes the object. Ref<ZRXDirectContent> is the reference to a
// document's stored content (zrxdirectcontent.h) and is the same type
// as ZRXDirectContentPtr.
#ifndef ZR_COMMON_EXCHANGE_UTILS_REF_H
#define ZR_COMMON_EXCHANGE_UTILS_REF_H

#include "common/utils/refcount.h"

template <class T>
using Ref = SmartPtr<T>;

#endif
