// AttributeNames: the process-wide search keys of the most used attributes
// (the attribute name followed by "=", for finding lines in record texts),
// the default language "en" and the set of the 41 accepted language codes
// (the older "ge", "jp", "kr", "sp" among them; not "de", "ja", "ko", "es").
//
// Every value is built once, by init(), from the attribute-name constants
// of common/kestova/kvconst.h, and never changed or freed. Every accessor
// runs init() first, and every unit that includes this header holds a guard
// object that runs it during static initialisation, so the values are
// complete before any use: from static initialisers of other units and from
// units of static libraries alike. Callers only read them; the session
// processes inherit them through fork.
#ifndef ZR_COMMON_SERVER_ATTRIBUTENAMES_H
#define ZR_COMMON_SERVER_ATTRIBUTENAMES_H

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class AttributeNames {
 public:
  AttributeNames() = delete;

  static const RString& titleKey();         // "Title="
  static const RString& typeKey();          // "Type="
  static const RString& authorKey();        // "Author="
  static const RString& timeCreatedKey();   // "TimeCreated="
  static const RString& timeModifiedKey();  // "TimeModified="
  static const RString& remoteIdKey();      // "RemoteID="
  static const RString& replKey();          // "Repl="
  static const RString& timeOpenKey();      // "TimeOpen="
  static const RString& timeExpireKey();    // "TimeExpire="
  static const RString& rightsKey();        // "Rights="
  static const RString& parentKey();        // "Parent="
  static const RString& keywordKey();       // "Keyword="
  static const RString& positionKey();      // "Position="
  static const RString& defaultLanguage();  // "en"
  static const RStringSet& languageCodes();

  // Builds every value; later calls do nothing.
  static void init();
};

// Held by every including unit: the first one built runs init().
class AttributeNamesInit {
 public:
  AttributeNamesInit();
  ~AttributeNamesInit();
};
static AttributeNamesInit attributeNamesInit_;

#endif
