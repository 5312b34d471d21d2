// The typed record classes: parsing of the stored form, writing back,
// registration, index keys, account amounts, and records through a real
// object soup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"
#include "server/lumastore/accountvalue.h"
#include "server/lumastore/anchorbase.h"
#include "server/lumastore/classbase.h"
#include "server/lumastore/groupbase.h"
#include "server/lumastore/linkbase.h"
#include "server/lumastore/metainfobase.h"
#include "server/lumastore/methodbase.h"
#include "server/lumastore/querybase.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/servcollbase.h"
#include "server/lumastore/serverbase.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrsoup.h"
#include "server/lumastore/userbase.h"
#include "server/lumastore/userlockbase.h"

using zrtest::str;

namespace {

// Parses stored text as a record with the given id (5 by default); Base::create picks the class
// from the type lines, and the caller owns the result.
std::unique_ptr<Base> parse(const char* stored, uint32_t id = 5) {
  BaseObject bo(id, stored, false);
  return std::unique_ptr<Base>(Base::create(&bo));
}

// Class names of the prototypes, in the list's own order.
std::vector<std::string> namesOf(PrototypeList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.count(); ++i) names.push_back(str(list.at(i)->className()));
  return names;
}

// Members of an RStringSet, in the set's order.
std::vector<std::string> members(const RStringSet& set) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < set.count(); ++i) v.push_back(str(set[i]));
  return v;
}

// Every test of this fixture registers the record classes first; registering again keeps the
// prototypes, as a later test shows.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { registerRecordClasses(); }
};

// Relies on no earlier test in the process having registered the record classes: until then every
// text parses as a plain Base that keeps all its lines in pers and makes no DBObject.
TEST(RecordsBeforeRegistration, EveryRecordIsAPlainBase) {
  std::unique_ptr<Base> r = parse("TType=User\nUName=kim\n", 9);
  EXPECT_EQ(str(r->className()), "Base");
  EXPECT_EQ(r->objectId().value(), 9u);
  EXPECT_EQ(str(r->pers()), "TType=User\nUName=kim\n");
  EXPECT_EQ(str(r->storedText()), "TType=User\nUName=kim\n");
  EXPECT_EQ(r->makeDBObject(), nullptr);
  EXPECT_EQ(Base::prototypes().count(), 0);
}

// Each parent's list holds its direct subclasses, in alphabetical order; the classes named in the
// loop have no subclasses.
TEST_F(RecordsTest, RegistrationFillsTheParentLists) {
  EXPECT_EQ(namesOf(Base::prototypes()),
            (std::vector<std::string>{"Group", "Link", "LinkDest", "MetaInfo", "Server", "User",
                                      "UserLock"}));
  EXPECT_EQ(namesOf(LinkDestBase::prototypes()),
            (std::vector<std::string>{"CollMember", "Collection"}));
  EXPECT_EQ(namesOf(CollMemberBase::prototypes()),
            (std::vector<std::string>{"Anchor", "Document"}));
  EXPECT_EQ(namesOf(CollectionBase::prototypes()),
            (std::vector<std::string>{"Class", "Query", "ServColl"}));
  EXPECT_EQ(namesOf(DocumentBase::prototypes()), (std::vector<std::string>{"Method"}));
  for (PrototypeList* leaf :
       {&LinkBase::prototypes(), &AnchorBase::prototypes(), &MethodBase::prototypes(),
        &UserBase::prototypes(), &ServCollBase::prototypes(), &MetaInfoBase::prototypes()})
    EXPECT_EQ(leaf->count(), 0);
}

// Counts the calls of countingFactory.
int g_made = 0;
// A marker pointer that the factory returns and the tests only compare; it points at the counter,
// not at a DBObject.
DBObject* fakeObject() { return reinterpret_cast<DBObject*>(&g_made); }
DBObject* countingFactory(Base*) {
  ++g_made;
  return fakeObject();
}

// Fetching the User prototype before the second registration lets the test compare it with the one
// found afterwards.
TEST_F(RecordsTest, ASecondRegistrationKeepsThePrototypeAndTakesTheFactory) {
  Base* before = Base::prototypes().find("User");
  ASSERT_NE(before, nullptr);
  std::unique_ptr<Base> user = parse("TType=User\nUName=kim\n");
  // A record parsed before the new registration already uses whatever factory its class holds at
  // call time.
  EXPECT_EQ(user->makeDBObject(), nullptr);  // the default factory

  RecordFactories f;
  f.user = countingFactory;
  // Only the user entry of f is set; the second registration keeps the existing User prototype and
  // the count of 7, yet the user factory it passes is the one used from now on.
  registerRecordClasses(f);
  EXPECT_EQ(Base::prototypes().find("User"), before);
  EXPECT_EQ(Base::prototypes().count(), 7);
  EXPECT_EQ(user->makeDBObject(), fakeObject());
  EXPECT_EQ(g_made, 1);
  // Other classes keep their own factories.
  EXPECT_EQ(parse("TType=Group\nUGroup=g\n")->makeDBObject(), nullptr);

  // Registering a null factory makes makeDBObject return nullptr again.
  UserBase::registerFactory(nullptr);
  EXPECT_EQ(user->makeDBObject(), nullptr);
}

// Attributes that a layer does not read, and type lines of unknown classes, go to pers in the
// order they appear, outermost layer first; the type lines that chose the class are consumed.
TEST_F(RecordsTest, LayersTakeTheirOwnAttributesAndKeepTheRestOutermostFirst) {
  std::unique_ptr<Base> r = parse(
      "Zero=0\nTType=LinkDest\nOuter=o\nTLinkDest=CollMember\nAuthor=a\nTitle=en:t\nX=1\nTimeOpen="
      "2001/01/01 "
      "00:00:00\nTCollMember=Anchor\nPosition=1\nZR_DC_InstanceOf=c\nRights=r\n");
  ASSERT_EQ(str(r->className()), "Anchor");
  const AnchorBase& a = static_cast<const AnchorBase&>(*r);
  EXPECT_EQ(str(a.author()), "a");
  EXPECT_EQ(members(a.titles()), std::vector<std::string>{"en:t"});
  EXPECT_EQ(str(a.timeOpen()), "2001/01/01 00:00:00");
  EXPECT_EQ(str(a.instanceOf()), "c");
  // Rights is read by none of the anchor's layers, so it stays in pers instead of reaching
  // rights().
  EXPECT_EQ(str(a.rights()), "");  // an anchor's own layer does not read Rights
  EXPECT_EQ(str(a.pers()), "Zero=0\nOuter=o\nX=1\nPosition=1\nRights=r\n");
  // isA holds for the class and each of its ancestors up to Base, and for no class on another
  // branch.
  EXPECT_TRUE(a.isA("Anchor") && a.isA("CollMember") && a.isA("LinkDest") && a.isA("Base"));
  EXPECT_FALSE(a.isA("Document") || a.isA("Collection") || a.isA("User"));
  EXPECT_EQ(a.objectId().value(), 5u);
}

// When an outer layer and an inner layer both carry an attribute, the outer layer's value is kept.
TEST_F(RecordsTest, OuterLayersOverrideWhatDeeperLayersRead) {
  std::unique_ptr<Base> r = parse(
      "TType=LinkDest\nAuthor=outer\nTitle=en:outer\nTLinkDest=CollMember\nAuthor=inner\nTitle=en:"
      "in1\nTitle=en:in2\n"
      "Keyword=k\nTCollMember=Document\n");
  ASSERT_EQ(str(r->className()), "Document");
  const DocumentBase& d = static_cast<const DocumentBase&>(*r);
  EXPECT_EQ(str(d.author()), "outer");
  // For a set such as Title the outer layer's whole set replaces the inner one, so neither inner
  // title survives.
  EXPECT_EQ(members(d.titles()), std::vector<std::string>{"en:outer"});  // the set is superseded
  EXPECT_EQ(members(d.keywords()), std::vector<std::string>{"k"});
  // The last line of a layer wins for a single value.
  std::unique_ptr<Base> twice = parse("TType=Link\nHint=a\nHint=b\n");
  EXPECT_EQ(str(static_cast<const LinkBase&>(*twice).hint()), "b");
}

// What: case label; stored: parsed text; then the expected class name, stored header, client
// header and leftover pers.
struct ParseCase {
  const char* what;
  const char* stored;
  const char* className;
  const char* storedHeader;
  const char* clientHeader;
  const char* pers;
};

TEST_F(RecordsTest, EachClassParsesAndWritesItsFieldsBack) {
  // The cases show that headers are rewritten in field order with sets sorted and deduplicated,
  // hosts and groups lowercased, Account=0x00000000 supplied for users, a lock id without 0x
  // dropped, and a document without a type written with an empty TDocument line.
  const ParseCase cases[] = {
      {"link", "TType=Link\nHint=0x00000001\nLinkType=inline\n", "Link",
       "TType=Link\nHint=0x00000001\n", "Type=Link\nHint=0x00000001\n", "LinkType=inline\n"},
      {"document with a type",
       "TType=LinkDest\nTLinkDest=CollMember\nTitle=en:b\nTitle=en:a\nTitle=en:b\nAuthor="
       "kim\nTCollMember=Document\n"
       "Name=rep\nPrice=0x00000003\nTDocument=text\nPath=p\n",
       "Document",
       "TType=LinkDest\nAuthor=kim\nTitle=en:a\nTitle=en:b\nTLinkDest=CollMember\nTCollMember="
       "Document\n"
       "Price=0x00000003\nName=rep\nTDocument=text\n",
       "Type=Document\nDocumentType=text\nAuthor=kim\nTitle=en:a\nTitle=en:b\nPrice="
       "0x00000003\nName=rep\n",
       "Path=p\n"},
      {"document without a type", "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\n",
       "Document", "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=\n",
       "Type=Document\n", ""},
      {"method",
       "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=Method\nZR_DC_"
       "MethodName=run\n",
       "Method",
       "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=\nTDocument="
       "Method\nZR_DC_MethodName=run\n",
       "Type=Document\nDocumentType=Method\nZR_DC_MethodName=run\n", ""},
      {"cluster collection: a later subtype line stays in pers_",
       "TType=LinkDest\nTLinkDest=Collection\nName=c\nCollectionType=Cluster\nTContainer=Query\nZR_"
       "BirthPlaceID=0x00000001 "
       "0x00000002\nKeyword=k\n",
       "Collection",
       "TType=LinkDest\nKeyword=k\nZR_BirthPlaceID=0x00000001 "
       "0x00000002\nTLinkDest=Collection\nName=c\n"
       "TCollection=Cluster\n",
       "Type=Document\nDocumentType=collection\nKeyword=k\nName=c\nCollectionType=Cluster\nZR_"
       "BirthPlaceID=0x00000001 "
       "0x00000002\n",
       "TContainer=Query\n"},
      {"server collection",
       "TType=LinkDest\nTLinkDest=Collection\nName=pool\nTCollection=ServColl\nUServer=host:418\n",
       "ServColl",
       "TType=LinkDest\nTLinkDest=Collection\nName=pool\nTCollection=ServColl\nUServer=host:418\n",
       "Type=Document\nDocumentType=collection\nName=pool\nCollectionType=ServColl\nUServer=host:"
       "418\n",
       ""},
      {"query collection from its client-style subtype line",
       "TType=LinkDest\nTLinkDest=Collection\nContainerType=Query\nZR_KeyQuery=Title=x\nZR_"
       "Subscriber=kim\n",
       "Query",
       "TType=LinkDest\nTLinkDest=Collection\nTContainer=Query\nZR_KeyQuery=Title=x\nZR_Subscriber="
       "kim\n",
       "Type=Document\nDocumentType=collection\nContainerType=Query\nZR_KeyQuery=Title=x\nZR_"
       "Subscriber=kim\n",
       ""},
      {"class object",
       "TType=LinkDest\nTLinkDest=Collection\nTContainer=Class\nZR_DC_ClassName=Memo\n", "Class",
       "TType=LinkDest\nTLinkDest=Collection\nTContainer=Class\nZR_DC_ClassName=Memo\n",
       "Type=Document\nDocumentType=collection\nContainerType=Class\nZR_DC_ClassName=Memo\n", ""},
      {"user: folded hosts and groups, no Account line",
       "TType=User\nUName=kim\nHost=WWW.Example.COM\nGroup=Staff\nGroup=staff\nPasswd=x1\nMail=k@"
       "x\n",
       "User",
       "TType=User\nUName=kim\nPasswd=x1\nHost=www.example.com\nGroup=staff\nAccount=0x00000000\n",
       "TType=User\nUName=kim\nPasswd=x1\nHost=www.example.com\nGroup=staff\nAccount=0x00000000\n",
       "Mail=k@x\n"},
      {"group", "TType=Group\nUGroup=staff\nGroup=All\nZR_BirthTimeCreated=2001/01/01 00:00:00\n",
       "Group", "TType=Group\nUGroup=staff\nGroup=all\nZR_BirthTimeCreated=2001/01/01 00:00:00\n",
       "TType=Group\nUGroup=staff\nGroup=all\nZR_BirthTimeCreated=2001/01/01 00:00:00\n", ""},
      {"server", "TType=Server\nUServer=host:418\n", "Server", "TType=Server\nUServer=host:418\n",
       "TType=Server\nUServer=host:418\n", ""},
      {"user lock", "TType=UserLock\nZR_LockedObject=0x0000002A\nAuthor=kim\n", "UserLock",
       "TType=UserLock\nAuthor=kim\nZR_LockedObject=0x0000002a\n",
       "TType=UserLock\nAuthor=kim\nZR_LockedObject=0x0000002a\n", ""},
      {"user lock without 0x", "TType=UserLock\nZR_LockedObject=42\n", "UserLock",
       "TType=UserLock\n", "TType=UserLock\n", ""},
      {"meta information",
       "TType=MetaInfo\nAuthor=kim\nTimeCreated=2001/01/01 00:00:00\nLabel=v1\n", "MetaInfo",
       "TType=MetaInfo\nAuthor=kim\nTimeCreated=2001/01/01 00:00:00\n",
       "TType=MetaInfo\nAuthor=kim\nTimeCreated=2001/01/01 00:00:00\n", "Label=v1\n"},
      {"unknown type line below the root stays in pers_",
       "TType=LinkDest\nTLinkDest=Weird\nAuthor=a\n", "LinkDest", "TType=LinkDest\nAuthor=a\n",
       "Author=a\n", "TLinkDest=Weird\n"},
      {"unknown root type", "TType=Unknown\nA=1\n", "Base", "", "", "TType=Unknown\nA=1\n"},
      {"a type line in a leaf layer is an ordinary line", "TType=User\nTType=Group\n", "User",
       "TType=User\nAccount=0x00000000\n", "TType=User\nAccount=0x00000000\n", "TType=Group\n"},
  };
  // Id 0x2a makes the client text start with "ObjectID=0x0000002a\n".
  for (const ParseCase& c : cases) {
    std::unique_ptr<Base> r = parse(c.stored, 0x2a);
    EXPECT_EQ(str(r->className()), c.className) << c.what;
    EXPECT_EQ(str(r->storedHeader()), c.storedHeader) << c.what;
    EXPECT_EQ(str(r->clientHeader()), c.clientHeader) << c.what;
    EXPECT_EQ(str(r->pers()), c.pers) << c.what;
    // The stored text is always the stored header followed by pers, and the client text is the
    // ObjectID line, the client header and pers.
    EXPECT_EQ(str(r->storedText()), std::string(c.storedHeader) + c.pers) << c.what;
    EXPECT_EQ(str(r->clientText()), std::string("ObjectID=0x0000002a\n") + c.clientHeader + c.pers)
        << c.what;

    // Written back and parsed again: the same fields and pers_.
    std::unique_ptr<Base> again = parse(str(r->storedText()).c_str(), 0x2a);
    EXPECT_EQ(str(again->className()), c.className) << c.what;
    EXPECT_EQ(str(again->storedText()), str(r->storedText())) << c.what;
    EXPECT_EQ(str(again->pers()), c.pers) << c.what;
  }
}

// Two-digit years in time fields are widened: 97 becomes 1997, 05 becomes 2005, and a lone 69
// becomes 1969; four-digit years stay as they are.
TEST_F(RecordsTest, TwoDigitYearsOfTheTimeFields) {
  std::unique_ptr<Base> d = parse(
      "TType=LinkDest\nTimeCreated=97/01/01 "
      "00:00:00\nTimeModified=05/01/01\nTimeOpen=69\nTimeExpire=1999/01/01\n"
      "TLinkDest=CollMember\nTCollMember=Document\n");
  d->expandYears();
  const LinkDestBase& l = static_cast<const LinkDestBase&>(*d);
  EXPECT_EQ(str(l.timeCreated()), "1997/01/01 00:00:00");
  EXPECT_EQ(str(l.timeModified()), "2005/01/01");
  EXPECT_EQ(str(l.timeOpen()), "1969");
  EXPECT_EQ(str(l.timeExpire()), "1999/01/01");
  // A user lock's TimeCreated is widened in the same way.
  std::unique_ptr<Base> lock = parse("TType=UserLock\nTimeCreated=98/02/03\n");
  lock->expandYears();
  EXPECT_EQ(str(static_cast<const UserLockBase&>(*lock).timeCreated()), "1998/02/03");
  std::unique_ptr<Base> user = parse("TType=User\nZR_BirthTimeCreated=98/02/03\n");
  // The birth time sits in a user's pers, so expandYears leaves it unchanged.
  user->expandYears();  // users have no time fields of their own
  EXPECT_EQ(str(user->storedText()),
            "TType=User\nAccount=0x00000000\nZR_BirthTimeCreated=98/02/03\n");
}

// The keys DbConst gives for (attribute, values) pairs, as one map.
IndexKeyMap expectedKeys(
    std::initializer_list<std::pair<const char*, std::vector<const char*>>> entries) {
  // Runs each value through DbConst::IndexPrepValue, as the records' own key code is expected to;
  // an attribute whose values give no key gets no entry.
  IndexKeyMap map;
  for (const auto& e : entries) {
    RStringSet keys;
    for (const char* v : e.second) DbConst::IndexPrepValue(e.first, v, keys);
    if (keys.count() > 0) map.insertOrUnite(e.first, keys);
  }
  return map;
}

// One line per entry, e.g. "Title: a b\n", so two maps compare as text with names and keys in
// order.
std::string describe(const IndexKeyMap& map) {
  std::string out;
  for (int32_t i = 0; i < map.count(); ++i) {
    out += str(map.name(i)) + ":";
    for (int32_t k = 0; k < map.keys(i).count(); ++k) out += " " + str(map.keys(i)[k]);
    out += "\n";
  }
  return out;
}

// Only typed index fields give keys; in the document case Rights, TimeOpen and Price give none,
// since no user index of those names exists yet.
TEST_F(RecordsTest, KeysOfTheTypedFields) {
  const struct {
    const char* stored;
    IndexKeyMap expected;
  } cases[] = {
      {"TType=Link\nHint=annual\n", expectedKeys({{"Hint", {"annual"}}})},
      {"TType=LinkDest\nTLinkDest=CollMember\nAuthor=kim\nTimeCreated=2001/02/03 "
       "04:05:06\nRemoteID=0x00000001 "
       "0x00000002\nRights=R:a\nTimeOpen=2001/01/01 00:00:00\nTitle=en:Annual "
       "Report\nKeyword=de:Bericht\n"
       "TCollMember=Document\nName=report\nPrice=0x00000005\nTDocument=text\nZR_BirthPlaceHint="
       "0x00000001 0x00000003\n",
       expectedKeys({{"Author", {"kim"}},
                     {"TimeCreated", {"2001/02/03 04:05:06"}},
                     {"RemoteID", {"0x00000001 0x00000002"}},
                     {"Title", {"en:Annual Report"}},
                     {"Keyword", {"de:Bericht"}},
                     {"Name", {"report"}},
                     {"ZR_BirthPlaceHint", {"0x00000001 0x00000003"}}})},
      {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\nZR_DC_InstanceOf=memo\nPosition="
       "1\n",
       expectedKeys({{"ZR_DC_InstanceOf", {"memo"}}})},
      {"TType=LinkDest\nTLinkDest=Collection\nName=pool\nTCollection=ServColl\nUServer=host:418\n",
       expectedKeys({{"Name", {"pool"}}, {"UServer", {"host:418"}}})},
      {"TType=LinkDest\nTLinkDest=Collection\nTContainer=Query\nZR_KeyQuery=Title=x\nZR_"
       "ContentQuery=y\n"
       "ZR_Subscriber=kim\n",
       expectedKeys({{"ZR_Subscriber", {"kim"}}})},
      {"TType=LinkDest\nTLinkDest=Collection\nTContainer=Class\nZR_DC_ClassName=Memo\n",
       expectedKeys({{"ZR_DC_ClassName", {"Memo"}}})},
      {"TType=User\nUName=Kim\nPasswd=x1\nHost=Mail.Example.COM\nGroup=staff\nGroup=all\nAccount="
       "0x00000009\n",
       expectedKeys(
           {{"Group", {"staff", "all"}}, {"UName", {"Kim"}}, {"Host", {"mail.example.com"}}})},
      {"TType=Group\nUGroup=staff\nGroup=all\n",
       expectedKeys({{"UGroup", {"staff"}}, {"Group", {"all"}}})},
      {"TType=Server\nUServer=host:418\n", expectedKeys({{"UServer", {"host:418"}}})},
      {"TType=UserLock\nAuthor=kim\nTimeCreated=2001/02/03 04:05:06\nZR_LockedObject=0x0000002a\n",
       expectedKeys({{"Author", {"kim"}},
                     {"TimeCreated", {"2001/02/03 04:05:06"}},
                     {"ZR_LockedObject", {"0x0000002a"}}})},
      {"TType=UserLock\nAuthor=kim\n", expectedKeys({{"Author", {"kim"}}})},
      {"TType=MetaInfo\nAuthor=kim\nLabel=x\n", expectedKeys({{"Author", {"kim"}}})},
      {"TType=Unknown\nTitle=en:x\n", IndexKeyMap()},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Base> r = parse(c.stored);
    IndexKeyMap keys;
    // A stale entry placed beforehand must not survive getKeys.
    keys.add("Stale", "entry");  // getKeys starts from an empty map
    // getKeys returns the number of entries it produced.
    EXPECT_EQ(r->getKeys(keys), c.expected.count()) << c.stored;
    EXPECT_EQ(describe(keys), describe(c.expected)) << c.stored;
    EXPECT_EQ(r->getUserKeys(keys), c.expected.count()) << c.stored;  // no user index registered
  }
  // A few literal keys, so that the table cannot agree with itself only.
  IndexKeyMap keys;
  parse("TType=User\nUName=Kim\nHost=Mail.Example.COM\n")->getKeys(keys);
  const RStringSet* host = keys.find("Host");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(members(*host), std::vector<std::string>{"mail.example.com"});
  parse("TType=UserLock\nZR_LockedObject=0x0000002a\n")->getKeys(keys);
  ASSERT_NE(keys.find("ZR_LockedObject"), nullptr);
  EXPECT_EQ(members(*keys.find("ZR_LockedObject")), std::vector<std::string>{"0x0000002a"});
}

// Registers three user indexes in DbConst::userIndexFields(): a name key, a time and a keyword.
TEST_F(RecordsTest, UserIndexesReachPersAndTheOpeningTimesAndThePrice) {
  DBIndexInterface& fields = DbConst::userIndexFields();
  fields.add("Department", DBIndexField::create(DBIndexField::kNameKey, "Department"));
  fields.add("TimeOpen", DBIndexField::create(DBIndexField::kTime, "TimeOpen"));
  fields.add("Price", DBIndexField::create(DBIndexField::kKeyword, "Price"));

  // Department sits in pers twice, in different layers; TimeOpen and Price are typed fields.
  std::unique_ptr<Base> d = parse(
      "TType=LinkDest\nTimeOpen=2001/01/01 00:00:00\nTimeExpire=2002/01/01 "
      "00:00:00\nTLinkDest=CollMember\n"
      "Department=Sales\nTCollMember=Document\nPrice=0x00000005\nDepartment=Research\n");
  IndexKeyMap keys;
  d->getKeys(keys);
  // Typed fields reach a user index through getKeys once an index of their name exists; TimeExpire
  // has none and gives no key.
  EXPECT_NE(keys.find("TimeOpen"), nullptr);
  EXPECT_EQ(keys.find("TimeExpire"), nullptr);  // no user index of that name
  ASSERT_NE(keys.find("Price"), nullptr);
  EXPECT_EQ(keys.find("Department"), nullptr);  // pers_ is getUserKeys' part
  const int32_t entries = keys.count();
  // getUserKeys adds the pers attribute as one more entry, with both of its values prepared by
  // IndexPrepUserValue.
  EXPECT_EQ(d->getUserKeys(keys), entries + 1);
  ASSERT_NE(keys.find("Department"), nullptr);
  RStringSet expected;
  DbConst::IndexPrepUserValue("Department", "Sales", expected);
  DbConst::IndexPrepUserValue("Department", "Research", expected);
  EXPECT_EQ(members(*keys.find("Department")), members(expected));

  // Attributes held in typed fields reach user indexes only through getKeys.
  fields.add("Author", DBIndexField::create(DBIndexField::kNameKey, "Author"));
  IndexKeyMap userOnly;
  parse("TType=MetaInfo\nAuthor=kim\n")->getUserKeys(userOnly);
  EXPECT_EQ(userOnly.count(), 0);
}

TEST_F(RecordsTest, TracesNeverShowAPassword) {
  // The password is put together at run time, so the whole string appears nowhere in the test's
  // literals.
  const std::string secret = std::string("s3") + "cr" + std::to_string(77);
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  // Both parses trace with verbosity 1; the captured text must show the masked Passwd line and
  // never the password itself.
  parse(("TType=User\nUName=kim\nPasswd=" + secret + "\nNote=x\n").c_str());
  parse(("TType=LinkDest\nTLinkDest=Collection\nTCollection=ServColl\nPasswd=" + secret + "\n")
            .c_str());
  const std::string text = err.text();
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          "Base::makeObject( const BaseObject* bo, int)\nTType=User\nUName=kim\nPasswd=********\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("SubType: User\n"), std::string::npos);
  // The server-collection parse traces its subtype line and its own makeObject step.
  EXPECT_NE(text.find("***Subtype of CollectionBase:ServColl\n"), std::string::npos);
  EXPECT_NE(text.find("\n===ServCollBase::makeObject\n"), std::string::npos);
}

// subtractKeys removes from map each key that other holds under the same name and leaves other
// unchanged.
TEST(IndexKeyMapTest, SubtractKeysByName) {
  IndexKeyMap map, other;
  map.add("Title", "a");
  map.add("Title", "b");
  map.add("Name", "x");
  other.add("Title", "b");
  other.add("Author", "y");
  map.subtractKeys(other);
  EXPECT_EQ(describe(map), "Name: x\nTitle: a\n");
  EXPECT_EQ(describe(other), "Author: y\nTitle: b\n");
  other.add("Title", "a");
  map.subtractKeys(other);
  // After Title loses its last key the entry itself is dropped.
  EXPECT_EQ(describe(map), "Name: x\n");  // an entry without keys is dropped

  int32_t pos = -1;
  // find reports the position where the name is or would be inserted: "Nam" sorts before "Name" at
  // 0, "Zed" after it at 1.
  EXPECT_TRUE(map.find("Name", pos));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(map.find("Nam", pos));
  EXPECT_EQ(pos, 0);  // a proper prefix sorts first
  EXPECT_FALSE(map.find("Zed", pos));
  EXPECT_EQ(pos, 1);
  RStringSet more;
  more.insert("w");
  more.insert("x");
  // insertOrUnite merges the keys into an existing entry ("x" stays once) or inserts a new entry
  // in sorted place.
  map.insertOrUnite("Name", more);
  map.insertOrUnite("Alpha", more);
  EXPECT_EQ(describe(map), "Alpha: w x\nName: w x\n");
}

// Parsing takes "0x" or "0X" and then exactly eight hex digits, ignoring anything after them; a
// failed parse leaves 0, even in a value that held 7 before.
TEST(AccountValueTest, ParseDebitCredit) {
  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } parses[] = {{"0x0000000A", true, 10},
                {"0X0000000a", true, 10},
                {"0xffffffffzz", true, 0xffffffff},
                {"0xA", false, 0},
                {"0x0000000G", false, 0},
                {"12345678", false, 0},
                {"", false, 0}};
  for (const auto& p : parses) {
    AccountValue v(7);
    EXPECT_EQ(v.parse(p.text), p.ok) << p.text;
    EXPECT_EQ(v.value(), p.value) << p.text;
    // Construction from an RString parses the same way and gives the same value.
    EXPECT_EQ(AccountValue(RString(p.text)).value(), p.value) << p.text;
  }
  AccountValue three(3);
  // A debit larger than the value fails and leaves it unchanged; a debit text without 0x fails
  // too.
  EXPECT_FALSE(three.debit(5));
  EXPECT_EQ(three.value(), 3u);
  EXPECT_TRUE(three.debit(RString("0x00000003")));
  EXPECT_EQ(three.value(), 0u);
  EXPECT_FALSE(three.debit(RString("3")));
  AccountValue top(0xffffffff);
  // A credit that would overflow 0xffffffff fails and leaves the value as it was.
  EXPECT_FALSE(top.credit(1));
  EXPECT_EQ(top.value(), 0xffffffffu);
  AccountValue zero;
  // Crediting 0 fails on a zero value but succeeds on 7.
  EXPECT_FALSE(zero.credit(0));
  AccountValue seven(7);
  EXPECT_TRUE(seven.credit(0));
  // 7 plus 0x10 gives 23, written as "0x00000017".
  EXPECT_TRUE(seven.credit(RString("0x00000010")));
  EXPECT_EQ(str(seven.toString()), "0x00000017");
  EXPECT_TRUE(zero.credit(5));
  EXPECT_EQ(zero.value(), 5u);
}

TEST_F(RecordsTest, NastyStoredTextsParseWithoutFault) {
  // Empty text, a line without a newline, empty names, an embedded NUL with non-ASCII bytes,
  // repeated subtype lines and very long lines.
  const std::string cases[] = {
      "",
      "TType=LinkDest",
      "=\n=\n=\n",
      std::string("TType=User\nUName=a\0b\nHost=\xc4\xd6\n", 30),
      "TType=LinkDest\nTLinkDest=Collection\nTCollection=\nTCollection=ServColl\n",
      "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=Method\nTDocument="
      "Method\n",
      std::string(4095, 'x'),
      "TType=" + std::string(5000, 'L') + "\n",
  };
  // Each text must parse to a record, give keys without fault, and write back a text that parses
  // to the same stored text again.
  for (const std::string& text : cases) {
    std::unique_ptr<Base> r = parse(text.c_str());
    ASSERT_NE(r, nullptr);
    IndexKeyMap keys;
    r->getKeys(keys);
    r->getUserKeys(keys);
    std::unique_ptr<Base> again = parse(str(r->storedText()).c_str());
    EXPECT_EQ(str(again->storedText()), str(r->storedText()));
  }
}

// Records of every class through a real soup: inserted, committed, read back
// by id and found by key.
class RecordsSoupTest : public RecordsTest {
 protected:
  // Registers the three user indexes, builds a soup definition with every system index plus those
  // three, and creates and opens a soup in fresh soups and indexes directories under the temp dir.
  void SetUp() override {
    RecordsTest::SetUp();
    DbConst::userIndexFields().add("Department",
                                   DBIndexField::create(DBIndexField::kNameKey, "Department"));
    DbConst::userIndexFields().add("TimeOpen",
                                   DBIndexField::create(DBIndexField::kTime, "TimeOpen"));
    DbConst::userIndexFields().add("Price", DBIndexField::create(DBIndexField::kKeyword, "Price"));
    const std::string d = dir_.path();
    mkdir((d + "/soups").c_str(), 0755);
    mkdir((d + "/indexes").c_str(), 0755);
    ZRSoupDefinitionPtr def(new ZRSoupDefinition());
    const RStringSet& system = DbConst::systemIndexNames();
    for (int32_t i = 0; i < system.count(); ++i) {
      DBIndexField* f = DbConst::systemField(system[i]);
      def->addIndex(system[i], DbConst::systemIndexOrder(system[i]), keyType(f->getType()),
                    DBIndexField::kindName(f->getType()), true, false);
    }
    // The user indexes take orders from 0x10000 up, with the key type that keyType gives for their
    // kind.
    def->addIndex("Department", 0x10000, 2, "NameKey", false, false);
    def->addIndex("TimeOpen", 0x10001, 4, "Time", false, false);
    def->addIndex("Price", 0x10002, 2, "Keyword", false, false);
    soup_ =
        new ZRNativeSoup("ZRObjectSoup", def, (d + "/soups/").c_str(), (d + "/indexes/").c_str());
    ASSERT_TRUE(soup_->create());
    ASSERT_TRUE(soup_->open(false));
  }

  // Maps an index kind to the key type the soup definition takes: kTime 4, kObjectRef 1, kGOID 3,
  // any other kind 2.
  static int32_t keyType(int32_t kind) {
    switch (kind) {
      case DBIndexField::kTime:
        return 4;
      case DBIndexField::kObjectRef:
        return 1;
      case DBIndexField::kGOID:
        return 3;
      default:
        return 2;
    }
  }

  // The record is built with id 0 and read for its id after insert; the test deletes its own
  // record object afterwards.
  uint32_t insert(const char* stored) {
    BaseObject bo(0, stored, false);
    Base* r = Base::create(&bo);
    EXPECT_TRUE(soup_->insert(r));
    const uint32_t id = r->objectId().value();
    delete r;
    return id;
  }

  // The continuation is ignored; the ids of the first answer are returned as a set.
  std::set<uint32_t> find(const std::string& query) {
    RString continuation;
    ObjIdArray ids;
    soup_->getObjByQuery(query.c_str(), continuation, ids);
    std::set<uint32_t> out;
    for (int32_t i = 0; i < ids.count(); ++i) out.insert(ids[i].value());
    return out;
  }

  zrtest::TempDir dir_;
  ZRNativeSoupPtr soup_;
};

TEST_F(RecordsSoupTest, EveryClassIsStoredReadBackAndFoundByKey) {
  const char* const texts[] = {
      "TType=LinkDest\nTLinkDest=CollMember\nTitle=en:Annual Report\nTimeOpen=2001/01/01 00:00:00\n"
      "TCollMember=Document\nName=report\nPrice=0x00000005\nTDocument=text\nDepartment=Sales\n",
      "TType=LinkDest\nTLinkDest=Collection\nTitle=en:Reports\nName=reports\n",
      "TType=User\nUName=kim\nHost=Mail.Example.COM\nGroup=Staff\nPasswd=x\n",
      "TType=Group\nUGroup=staff\nGroup=all\n",
      "TType=Server\nUServer=host:418\n",
      "TType=LinkDest\nTLinkDest=Collection\nName=pool\nTCollection=ServColl\nUServer=pool:418\n",
      "TType=UserLock\nAuthor=kim\nZR_LockedObject=0x00000001\n",
      "TType=Link\nHint=annual\n",
      "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\nPosition=1\n",
      "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=Method\nZR_DC_"
      "MethodName=run\n",
      "TType=LinkDest\nTLinkDest=Collection\nTContainer=Query\nZR_Subscriber=kim\n",
      "TType=LinkDest\nTLinkDest=Collection\nTContainer=Class\nZR_DC_ClassName=Memo\n",
      "TType=MetaInfo\nAuthor=kim\n",
  };
  std::vector<uint32_t> ids;
  // After one commit the records carry ids 1 to 13 in insert order.
  for (const char* t : texts) ids.push_back(insert(t));
  ASSERT_TRUE(soup_->commit());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], i + 1);
    Base* got = nullptr;
    // Each record read back by id must have the class and stored text of a fresh parse of its
    // original text.
    ASSERT_TRUE(soup_->getObject(ids[i], got)) << texts[i];
    std::unique_ptr<Base> owned(got);
    BaseObject bo(0, texts[i], false);
    std::unique_ptr<Base> original(Base::create(&bo));
    EXPECT_EQ(str(got->className()), str(original->className()));
    EXPECT_EQ(str(got->storedText()), str(original->storedText()));
  }
  EXPECT_EQ(find("Name=report"), std::set<uint32_t>{1});
  EXPECT_EQ(find("Name=reports"), std::set<uint32_t>{2});
  EXPECT_EQ(find("UName=kim"), std::set<uint32_t>{3});
  // Host was stored lowercased, so the lowercase query finds the user.
  EXPECT_EQ(find("Host=mail.example.com"), std::set<uint32_t>{3});
  EXPECT_EQ(find("Group=staff"), std::set<uint32_t>{3});
  EXPECT_EQ(find("Group=all"), std::set<uint32_t>{4});
  EXPECT_EQ(find("UGroup=staff"), std::set<uint32_t>{4});
  EXPECT_EQ(find("UServer=host:418"), std::set<uint32_t>{5});
  EXPECT_EQ(find("UServer=pool:418"), std::set<uint32_t>{6});
  EXPECT_EQ(find("ZR_LockedObject=0x00000001"), std::set<uint32_t>{7});
  EXPECT_EQ(find("Hint=annual"), std::set<uint32_t>{8});
  EXPECT_EQ(find("ZR_DC_ClassName=Memo"), std::set<uint32_t>{12});
  EXPECT_EQ(find("ZR_Subscriber=kim"), std::set<uint32_t>{11});
  // Author is keyed for both the user lock (7) and the meta information (13).
  EXPECT_EQ(find("Author=kim"), (std::set<uint32_t>{7, 13}));
  // The three user indexes find the document through Department in pers and through the typed
  // TimeOpen and Price.
  EXPECT_EQ(find("Department=Sales"), std::set<uint32_t>{1});
  EXPECT_EQ(find("TimeOpen=2001/01/01 00:00:00"), std::set<uint32_t>{1});
  EXPECT_EQ(find("Price=0x00000005"), std::set<uint32_t>{1});
  // A single lowercase word query finds the document titled "en:Annual Report".
  EXPECT_EQ(find("Title=en:annual"), std::set<uint32_t>{1});

  // A change of the title moves the document between keys.
  Base* old = nullptr;
  ASSERT_TRUE(soup_->getObject(1, old));
  std::unique_ptr<Base> oldRecord(old);
  // The new record for id 1 has another title and no Department, TimeOpen or Price.
  BaseObject changed(
      1,
      "TType=LinkDest\nTLinkDest=CollMember\nTitle=en:Budget\nTCollMember=Document\nName=report\n"
      "TDocument=text\n",
      false);
  std::unique_ptr<Base> newRecord(Base::create(&changed));
  // After change and commit the old title key and the Department key are gone, the new title is
  // found, and the unchanged Name key stays.
  ASSERT_TRUE(soup_->change(oldRecord.get(), newRecord.get()));
  ASSERT_TRUE(soup_->commit());
  EXPECT_EQ(find("Title=en:annual"), std::set<uint32_t>{});
  EXPECT_EQ(find("Title=en:budget"), std::set<uint32_t>{1});
  EXPECT_EQ(find("Name=report"), std::set<uint32_t>{1});
  EXPECT_EQ(find("Department=Sales"), std::set<uint32_t>{});
}

}  // namespace
