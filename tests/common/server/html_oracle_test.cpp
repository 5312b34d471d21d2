// The parser's events against three other HTML parsers (Python's
// html.parser, html5lib and libxml2 through lxml), over a generated corpus
// inside the subset where they all agree, and the table of the deliberate
// differences. html_oracle.py does the work with the htmlevents dump; it
// runs under Debian's own python3, into which the oracle packages install.
#include <gtest/gtest.h>

#include <string>

#include "kit/child.h"

namespace html_oracle_test {

void runOracle(const std::string& part) {
  std::string out;
  const std::string command = std::string("/usr/bin/python3 ") + HTML_ORACLE_SCRIPT + " " + part +
                              " " + HTMLEVENTS_PROGRAM + " 2>&1";
  const int status = zrtest::runShell(command, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST(HtmlOracle, GeneratedCorpusAgreesWithHtmlParser) { runOracle("htmlparser"); }
TEST(HtmlOracle, GeneratedCorpusAgreesWithHtml5lib) { runOracle("html5lib"); }
TEST(HtmlOracle, GeneratedCorpusAgreesWithLibxml2) { runOracle("libxml2"); }
TEST(HtmlOracle, RawTextsOfTheCorpusJoinedAreTheDocuments) { runOracle("rawtext"); }
TEST(HtmlOracle, DeliberateDifferencesHoldAsTabled) { runOracle("differences"); }

}  // namespace html_oracle_test
