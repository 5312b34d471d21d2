// ZRSoupDefinition: the attribute indexes of a soup.
//
// One entry per indexed attribute: its name (unique within the definition),
// the ZRType id of its keys, its index order (the fixed system order, or
// 0x10000 + n for the n-th custom index), the name of its index field kind
// ("Keyword", "LangKeyword", "NameKey", "Time", "Hint", "ObjectRef",
// "DB_GOID"), whether it is a system index and whether its keys are unique.
// The position of an entry is the order in which it was added, not the order
// of the names: the soup builds its attribute index i from entry i.
//
// Lifetime: built once, before a soup constructs its index objects, and not
// changed while a soup uses it. Reference-counted (ZRSoupDefinitionPtr); the
// definition owns its entries. No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPDEF_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPDEF_H

#include <cstdint>
#include <map>
#include <vector>

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRSoupIndexDefinition {
 public:
  ZRSoupIndexDefinition(const RString& name, int32_t keyType, int32_t order, const RString& kind,
                        bool isSystem, bool unique)
      : name_(name),
        keyType_(keyType),
        order_(order),
        kind_(kind),
        isSystem_(isSystem),
        unique_(unique) {}
  virtual ~ZRSoupIndexDefinition() {}
  ZRSoupIndexDefinition(const ZRSoupIndexDefinition&) = delete;
  ZRSoupIndexDefinition& operator=(const ZRSoupIndexDefinition&) = delete;

  const RString& name() const { return name_; }
  int32_t keyType() const { return keyType_; }
  int32_t order() const { return order_; }
  const RString& kind() const { return kind_; }
  bool isSystem() const { return isSystem_; }
  bool unique() const { return unique_; }

 private:
  RString name_;
  int32_t keyType_;
  int32_t order_;
  RString kind_;
  bool isSystem_;
  bool unique_;
};

class ZRSoupDefinition : public virtual RefCounted {
 public:
  // The order of the first custom index; custom index n has kCustomOrder + n.
  static const int32_t kCustomOrder = 0x10000;

  ZRSoupDefinition();
  ~ZRSoupDefinition() override;
  ZRSoupDefinition(const ZRSoupDefinition&) = delete;
  ZRSoupDefinition& operator=(const ZRSoupDefinition&) = delete;

  // Appends an entry; false, changing nothing, when name is present.
  bool addIndex(const RString& name, int32_t order, int32_t keyType, const RString& kind,
                bool isSystem, bool unique);
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  // The entry at position i. REQUIRES: 0 <= i < count (fatal assertion).
  const ZRSoupIndexDefinition& entry(int32_t i) const;
  // True and the position when an entry has that name.
  bool positionOf(const RString& name, int32_t& position) const;

 private:
  std::vector<ZRSoupIndexDefinition*> entries_;
  std::map<RString, int32_t> positions_;
};

typedef SmartPtr<ZRSoupDefinition> ZRSoupDefinitionPtr;

#endif
