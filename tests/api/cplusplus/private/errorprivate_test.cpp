// Reason lists: sharing and copy-before-add, the error rule, the makers,
// ZR_API_Error and ZR_API_Reason, texts from message resource files, and the
// shipped English resource file.
#include "api/cplusplus/private/errorprivate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/errorhandler/errortexts.h"
#include "common/errorhandler/messagehandler.h"
#include "common/errorhandler/resourcefile.h"
#include "kit/capture.h"

namespace {

Reason typed(int32_t type, int32_t code = 1) {
  Reason r(code);
  r.source = kApiSource;
  r.type = type;
  return r;
}

TEST(ErrorPrivateTest, AddingToASharedListCopiesItFirst) {
  ErrorPrivate e = make_api_error(3);
  const ZR_API_Error handed = toApiError(e);
  const ZR_API_Error copy(handed);
  e.add(make_api_warning(4));
  EXPECT_EQ(e.reasons().count(), 2);
  EXPECT_EQ(handed.count(), 1);  // the caller's list did not change
  EXPECT_EQ(copy.count(), 1);
  EXPECT_TRUE(handed.error());
  EXPECT_FALSE(e.error());

  // A handle not shared appends in place.
  ErrorPrivate alone;
  const ReasonVector* before = &alone.reasons();
  alone.add(make_api_reason(1));
  EXPECT_EQ(&alone.reasons(), before);

  // Adding a list to a handle that shares it: the reasons doubled in a
  // private copy, the other handle's list left alone.
  ErrorPrivate a = make_api_error(7);
  a.add(make_api_warning(8));
  ErrorPrivate b(a);
  a.add_error(b);
  ASSERT_EQ(a.reasons().count(), 4);
  EXPECT_EQ(a.reasons()[2].code, 7);
  EXPECT_EQ(a.reasons()[3].code, 8);
  EXPECT_EQ(b.reasons().count(), 2);
  EXPECT_EQ(b.sharers(), 1);
}

TEST(ErrorPrivateTest, TakesTheCollectorsListAsItIs) {
  ErrorCollector c;
  c.setKeepErrors(true);
  c.setKeepWarnings(true);
  c.putError(Reason(11).setSource(20000));
  c.putWarning(Reason(12).setSource(30001));
  ErrorPrivate e;
  e.add(make_api_warning_quote(1, "first"));
  const ErrorPrivate shared(e);
  e.add_reasons(c.reasons());
  ASSERT_EQ(e.reasons().count(), 3);
  EXPECT_EQ(e.reasons()[1].code, 11);
  EXPECT_EQ(e.reasons()[1].type, 0);
  EXPECT_EQ(e.reasons()[2].source, 30001);
  EXPECT_EQ(e.reasons()[2].type, 1);
  EXPECT_FALSE(e.error());  // a warning last
  EXPECT_EQ(shared.reasons().count(), 1);
  EXPECT_EQ(ErrorPrivate(c.reasons()).reasons().count(), 2);
}

// The error rule: the last reason decides.
TEST(ErrorPrivateTest, AnErrorExactlyWhenTheLastReasonIsOne) {
  struct Case {
    std::vector<int32_t> types;
    bool error;
  } cases[] = {
      {{}, false},    {{0}, true},     {{1}, false},       {{2}, false},      {{0, 1}, false},
      {{1, 0}, true}, {{0, 2}, false}, {{1, 1, 1}, false}, {{2, 1, 0}, true},
  };
  for (const Case& c : cases) {
    ErrorPrivate e;
    for (size_t i = 0; i < c.types.size(); ++i) e.add(typed(c.types[i], static_cast<int32_t>(i)));
    const ZR_API_Error api = toApiError(e);
    EXPECT_EQ(e.error(), c.error);
    EXPECT_EQ(api.error(), c.error);
    EXPECT_EQ(api.count(), static_cast<int>(c.types.size()));
    ZR_API_Reason r(2, 99, 99);
    EXPECT_EQ(api.error_reason(r), c.error);
    if (c.error) {
      EXPECT_EQ(r.code(), static_cast<int>(c.types.size()) - 1);  // the last one
      EXPECT_EQ(r.type(), 0);
    } else {
      EXPECT_EQ(r.source(), 99);  // untouched
    }
    // Every index in range answers its reason, the first added at 0.
    for (int i = 0; i < api.count(); ++i) {
      ASSERT_TRUE(api.reason(i, r));
      EXPECT_EQ(r.code(), i);
      EXPECT_EQ(r.type(), c.types[static_cast<size_t>(i)]);
    }
    ZR_API_Reason kept(1, 77, 77);
    EXPECT_FALSE(api.reason(-1, kept));
    EXPECT_FALSE(api.reason(api.count(), kept));
    EXPECT_EQ(kept.code(), 77);
  }
  // A default error is an empty list.
  const ZR_API_Error none;
  ZR_API_Reason r;
  EXPECT_EQ(none.count(), 0);
  EXPECT_FALSE(none.error());
  EXPECT_FALSE(none.reason(0, r));
}

TEST(ErrorPrivateTest, ErrorHandlesShareAndAssign) {
  ZR_API_Error a = toApiError(make_api_error(1));
  ZR_API_Error b;
  b = a;
  EXPECT_EQ(b.count(), 1);
  EXPECT_EQ(b.impl_()->sharers(), 2);  // a and b, nothing else
  ZR_API_Error& same = b;
  b = same;
  EXPECT_EQ(b.count(), 1);
  b = ZR_API_Error();
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(a.impl_()->sharers(), 1);
}

TEST(ErrorPrivateDeathTest, SetImplOnAHandleWithAList) {
  ZR_API_Error e;
  EXPECT_DEATH(e.set_impl_(make_api_error(1)), "ZR_API_Error::set_impl_\\(\\): already have one");
}

TEST(ErrorPrivateTest, MakersFillSourceTypeAndQuote) {
  struct Case {
    Reason r;
    int32_t source;
    int32_t type;
    const char* quote;
  } cases[] = {
      {make_api_reason(12), 50001, 0, ""},
      {make_api_reason_quote(3, "x/y"), 50001, 0, "x/y"},
      {make_api_warning(76), 50001, 1, ""},
      {make_api_warning_quote(40, "Title"), 50001, 1, "Title"},
      {make_api_message(9), 50001, 2, ""},
      {make_api_error(5).reasons()[0], 50001, 0, ""},
      {make_api_error_quote(86, "Parent").reasons()[0], 50001, 0, "Parent"},
      {make_content_reason(2), 50002, 0, ""},
      {make_content_reason_quote(1, "No such file"), 50002, 0, "No such file"},
      {make_content_warning(1), 50002, 1, ""},
      {make_content_error_quote(1, "q").reasons()[0], 50002, 0, "q"},
      {make_reserved_error(4).reasons()[0], 50003, 0, ""},
      {make_reserved_error_quote(4, "q").reasons()[0], 50003, 0, "q"},
      {make_reserved_reason(4), 50003, 0, ""},
      {make_reserved_reason_quote(4, "q"), 50003, 0, "q"},
      {make_reserved_warning(4), 50003, 1, ""},
      {make_reserved_warning_quote(4, "q"), 50003, 1, "q"},
      {make_reserved_message(4), 50003, 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.source, c.source);
    EXPECT_EQ(c.r.sourcename, "");
    EXPECT_EQ(c.r.type, c.type);
    EXPECT_EQ(c.r.quote, c.quote);
    EXPECT_EQ(c.r.xpos + c.r.ypos + c.r.zpos + c.r.line, 0);
    EXPECT_EQ(c.r.file, "");
    EXPECT_FALSE(c.r.isunrolled);
  }
  const ErrorPrivate stub = make_interface_error(5);
  ASSERT_EQ(stub.reasons().count(), 1);
  const Reason& r = stub.reasons()[0];
  EXPECT_EQ(r.source, 1);
  EXPECT_EQ(r.sourcename, "Orbelline Interface");
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.type, 0);
  EXPECT_TRUE(stub.error());
}

TEST(ZrApiReasonTest, TypesZeroToTwoAndCopies) {
  for (int type = 0; type <= 2; ++type) {
    ZR_API_Reason r(type, 50001, 12);
    EXPECT_EQ(r.type(), type);
    EXPECT_EQ(r.source(), 50001);
    EXPECT_EQ(r.code(), 12);
    EXPECT_EQ(r.xPos(), 0);
    EXPECT_EQ(r.quote().length(), 0);
  }
  Reason full(85);
  full.source = 50001;
  full.xpos = 17;
  full.quote = "q";
  full.file = "f.html";
  full.isunrolled = true;
  ZR_API_Reason a(full);
  ZR_API_Reason b;
  b = a;
  a = ZR_API_Reason();  // deep copies: b keeps its own record
  EXPECT_EQ(b.xPos(), 17);
  EXPECT_STREQ(b.quote().string(), "q");
  EXPECT_STREQ(b.file().string(), "f.html");
  EXPECT_TRUE(b.record_().isunrolled);
  ZR_API_Reason& same = b;
  b = same;
  EXPECT_EQ(b.code(), 85);
}

TEST(ZrApiReasonDeathTest, UnknownTypeAndNoHandler) {
  EXPECT_DEATH(ZR_API_Reason(3, 1, 1),
               "ZR_API_Reason::ZR_API_Reason\\(\\): unknown reason type: 3");
  EXPECT_DEATH(ZR_API_Reason(0, 1, 1).description(""),
               "ZR_API_Reason::description\\(\\) Reason not initialized, use "
               "Reason::initialize\\(argv0\\)");
}

class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceFile* store = new ResourceFile;
    store->setDirectory(dir.path().c_str());
    ResourceFile::setInstance(store);
    Reason::initialize(&handler);
  }
  void TearDown() override {
    Reason::initialize(nullptr);
    ResourceFile::setInstance(nullptr);
  }
  void write(const std::string& name, const std::string& text) {
    zrtest::writeFile(dir.path() + "/" + name, text);
  }

  zrtest::TempDir dir;
  MessageHandler handler;
};

TEST_F(DescriptionTest, LanguageThenEnglishThenTheTemplate) {
  write("zrresource.en", "50001 12 Error while reading (%q)\n50001 13 Ended early\n");
  write("zrresource.de", "50001 12 Lesefehler (%q)\n");
  zrtest::StderrCapture quiet;  // the missing French file is reported there
  Reason r = make_api_reason_quote(12, "q");
  const struct {
    int32_t code;
    const char* language;
    const char* text;
  } cases[] = {
      {12, "de", "Lesefehler (q)"},        {12, "en", "Error while reading (q)"},
      {12, "", "Error while reading (q)"},  // empty counts as English
      {13, "de", "Ended early"},            // German has none: English
      {13, "fr", "Ended early"},            // no French file
  };
  for (const auto& c : cases) {
    r.code = c.code;
    EXPECT_STREQ(ZR_API_Reason(r).description(c.language).string(), c.text)
        << c.code << " " << c.language;
  }
  // In no file: the built-in template with the fields filled in.
  r.code = 99;
  EXPECT_STREQ(ZR_API_Reason(r).description("de").string(),
               "50001.99: No resource available:\n"
               "sourceName(): \n"
               "quote()     : q\n"
               "file()      : \n"
               "line()      : 0\n"
               "xPos()      : 0\n"
               "yPos()      : 0\n"
               "zPos()      : 0\n");
  // A later handler replaces the first.
  MessageHandler other;
  Reason::initialize(&other);
  EXPECT_EQ(Reason::messageHandler(), &other);
  r.code = 13;
  EXPECT_STREQ(ZR_API_Reason(r).description("en").string(), "Ended early");
  EXPECT_STREQ(other.lastMessage().chars(), "Ended early");
}

// The shipped texts: compiled without a faulty statement, a text for every
// code the API raises (the list of the reason codes, here rather than read
// from the file), and the stub's texts worded as the session's error texts.
TEST_F(DescriptionTest, ShippedEnglishTextsCoverEveryCode) {
  const std::string shipped = zrtest::readFile(zrtest::programDirectory() + "/zrresource.en");
  ASSERT_FALSE(shipped.empty());
  write("zrresource.en", shipped);
  ResourceFile* store = ResourceFile::instance();
  std::string complaints;
  {
    zrtest::StderrCapture err;
    store->getmessage(kApiSource, 1, "en");
    complaints = err.text();
  }
  EXPECT_EQ(complaints, "");
  ASSERT_NE(store->entry("en"), nullptr);
  EXPECT_EQ(store->entry("en")->state, ResourceEntry::kLoaded);

  const int32_t apiCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18,
                              19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                              36, 37, 38, 39, 40, 42, 43, 44, 45, 46, 49, 50, 51, 52, 53, 54, 55,
                              56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                              73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86};
  for (int32_t code : apiCodes)
    EXPECT_NE(store->getmessage(kApiSource, code, "en"), "") << "50001." << code;
  for (int32_t code : {1, 2, 3})
    EXPECT_NE(store->getmessage(kContentSource, code, "en"), "") << "50002." << code;
  // The status reasons name their own request.
  EXPECT_NE(store->getmessage(kApiSource, 24, "en").index("full-text"), -1);
  EXPECT_NE(store->getmessage(kApiSource, 25, "en").index("database"), -1);
  const int32_t stubCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,
                               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,
                               29, 30, 31, 34, 35, 36, 37, 38, 39, 40, 43, 511, 512, 1024};
  for (int32_t code : stubCodes) {
    EXPECT_EQ(store->getmessage(Reason::kInterfaceSource, code, "en"), serverErrorText(code))
        << "1." << code;
  }
  // The further codes a session answers: the database server's version
  // refusals, the configuration jobs', the full-text stub's (class 2) and
  // the document cache's (class 4, worded as its own texts).
  for (int32_t code : {44, 46, 59, 60, 61, 513, 514, 521})
    EXPECT_NE(store->getmessage(Reason::kInterfaceSource, code, "en"), "") << "1." << code;
  for (int32_t code = 1; code <= 57; ++code) {
    EXPECT_EQ(store->getmessage(Reason::kInterfaceSource, 1024 + code, "en"),
              RString("error in document server: ") + dcErrorText(code, 0))
        << "1." << 1024 + code;
  }
  // Quotes and positions reach the text.
  EXPECT_STREQ(ZR_API_Reason(make_api_reason_quote(86, "Parent")).description("").string(),
               "Attribute not allowed for this operation: Parent");
}

}  // namespace
