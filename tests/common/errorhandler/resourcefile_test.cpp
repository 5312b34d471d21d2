// Message resource files: compilation into hash files, look-up per language,
// the message handler's expansion and fallbacks, and locating the program.
#include "common/errorhandler/resourcefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/errorhandler/messagehandler.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

class ResourceTest : public ::testing::Test {
 protected:
  // Every test gets a fresh store bound to its own temporary directory. TearDown unsets the
  // process-wide store.
  void SetUp() override { freshStore(); }
  void TearDown() override { ResourceFile::setInstance(nullptr); }

  // A new process-wide store reading from the temporary directory: what the
  // next process would see.
  ResourceFile* freshStore() {
    // A new store has no cached entries, so its first lookup checks the text and database files on
    // disk again.
    ResourceFile* s = new ResourceFile;
    s->setDirectory(dir.path().c_str());
    ResourceFile::setInstance(s);
    return s;
  }

  std::string path(const std::string& name) const { return dir.path() + "/" + name; }

  void write(const std::string& name, const std::string& text) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Sets the modification time of a file to an exact instant.
  void setTime(const std::string& name, time_t sec, long nsec = 0) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = sec;
    t[0].tv_nsec = t[1].tv_nsec = nsec;
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), t, 0), 0);
  }

  // Gives 0 when the file is missing. A changed inode shows that the database was replaced by a
  // new file rather than rewritten in place.
  ino_t inode(const std::string& name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Names in the directory that end in ".tmp".
  std::vector<std::string> tempFiles() {
    std::vector<std::string> found;
    DIR* d = opendir(dir.path().c_str());
    if (d == nullptr) return found;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    closedir(d);
    return found;
  }

  static std::string run(const std::string& cmd) {
    std::string out;
    zrtest::runShell(cmd, &out);
    return out;
  }

  // Goes through the process-wide instance, so it uses whichever store freshStore installed last.
  static RString get(int32_t source, int32_t code, const char* lang) {
    return ResourceFile::instance()->getmessage(source, code, lang);
  }

  zrtest::TempDir dir;
};

using zrtest::hex;

// A statement is "source code text", with a space or tab after the code. Comment lines, blank
// lines and leading whitespace are skipped. An include takes a quoted path. A backslash at the end
// of a line joins it with the next one, dropping that line's leading whitespace. Trailing spaces
// stay, and negative sources are allowed. The stored text keeps "\\%"; only the handler turns it
// into "%". count is 4 because the marker record is not counted.
TEST_F(ResourceTest, CompilesCommentsContinuationsAndIncludes) {
  write("second", "10000 6 from the include\n");
  write("zrresource.en",
        "# messages of the handler\n"
        "\n"
        "   10000 5 No\\%c here\n"
        "\tinclude \"" +
            path("second") +
            "\"\n"
            "10000 7 first part, \\\n"
            "      second part\n"
            "-3 7\ttabbed text  \n");
  zrtest::StderrCapture err;
  EXPECT_EQ(get(10000, 5, "en"), "No\\%c here");
  EXPECT_EQ(get(10000, 6, "en"), "from the include");
  EXPECT_EQ(get(10000, 7, "en"), "first part, second part");
  EXPECT_EQ(get(-3, 7, "en"), "tabbed text  ");
  EXPECT_EQ(get(10000, 8, "en"), "");
  EXPECT_EQ(err.text(), "");
  const ResourceEntry* e = ResourceFile::instance()->entry("en");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, ResourceEntry::kLoaded);
  EXPECT_EQ(e->count, 4);
  EXPECT_TRUE(tempFiles().empty());

  MessageHandler handler;
  Reason r(5);
  r.setSource(10000);
  EXPECT_EQ(handler.getMessage(r), "No%c here");
  EXPECT_EQ(handler.lastMessage(), "No%c here");

  // The library's own dump tool reads the file: keys big-endian, the marker.
  std::string dump = run("db5.3_dump '" + path("zrresource.en.db") + "' 2>&1");
  EXPECT_NE(dump.find("type=hash"), std::string::npos) << dump;
  struct Record {
    std::string key, value;
  };
  const Record records[] = {
      {"0000271000000005", "No\\%c here"},
      {"0000271000000006", "from the include"},
      {"fffffffd00000007", "tabbed text  "},
      {"0000271100000001", "ResourceFile"},
  };
  for (const Record& rec : records)
    EXPECT_NE(dump.find("\n " + rec.key + "\n " + hex(rec.value) + "\n"), std::string::npos)
        << rec.key << dump;
}

// A faulty statement is logged and skipped, and the rest of the file still loads. Source 0, a
// missing text, a word for a number, an empty or unquoted include and a source too large for 32
// bits are refused. A duplicate key first logs the putUnique result, then its parse error, and the
// first text stays. The include of a missing file logs nothing. A final backslash without a
// newline keeps its trailing space. Three messages remain.
TEST_F(ResourceTest, FaultyStatementsAreReportedAndSkipped) {
  write("zrresource.en",
        "10000 5 first\n"
        "0 5 zero source\n"
        "10000 only one number\n"
        "word 1 2\n"
        "10000 5 second definition\n"
        "include \"\"\n"
        "include no-quotes\n"
        "include \"" +
            path("missing") +
            "\"\n"
            "99999999999 1 too large\n"
            "+12 3abc text after a number\n"
            "10000 9 last line without end \\");
  zrtest::StderrCapture err;
  EXPECT_EQ(get(10000, 5, "en"), "first");
  EXPECT_EQ(get(12, 3, "en"), "text after a number");
  EXPECT_EQ(get(10000, 9, "en"), "last line without end ");
  const std::string f = path("zrresource.en");
  const std::string expected =
      "\nResourceFile: Parse error in file " + f + " in line 2: \"0 5 zero source\"" +
      "\nResourceFile: Parse error in file " + f + " in line 3: \"10000 only one number\"" +
      "\nResourceFile: Parse error in file " + f + " in line 4: \"word 1 2\"" +
      "putUnique returned: 1; errno=0\n" + "\nResourceFile: Parse error in file " + f +
      " in line 5: \"10000 5 second definition\"" + "\nResourceFile: Parse error in file " + f +
      " in line 6: \"include \"\"\"" + "\nResourceFile: Parse error in file " + f +
      " in line 7: \"include no-quotes\"" + "\nResourceFile: Parse error in file " + f +
      " in line 9: \"99999999999 1 too large\"";
  EXPECT_EQ(err.text(), expected);
  EXPECT_EQ(ResourceFile::instance()->entry("en")->count, 3);
}

// The marker is stored before the file's statements, so a text definition of 10001/1 is refused as
// a duplicate and the lookup still returns "ResourceFile".
TEST_F(ResourceTest, MarkerKeyCannotBeRedefined) {
  write("zrresource.en", "10001 1 Intruder\n10000 1 ok\n");
  zrtest::StderrCapture err;
  EXPECT_EQ(get(10000, 1, "en"), "ok");
  EXPECT_EQ(get(10001, 1, "en"), "ResourceFile");
  EXPECT_NE(err.text().find("putUnique returned: 1"), std::string::npos);
}

// The top file includes loop, and loop includes itself. Only the include at kMaxIncludeDepth is
// refused, with one parse error. The first visit of loop defines 10000/2, and each deeper visit
// redefines it, giving kMaxIncludeDepth - 1 duplicate reports.
TEST_F(ResourceTest, IncludeLoopStopsAtTheDepthLimit) {
  write("zrresource.en", "10000 1 top\ninclude \"" + path("loop") + "\"\n");
  write("loop", "10000 2 looped\ninclude \"" + path("loop") + "\"\n");
  zrtest::StderrCapture err;
  EXPECT_EQ(get(10000, 1, "en"), "top");
  EXPECT_EQ(get(10000, 2, "en"), "looped");
  std::string log = err.text();
  // Only the innermost include is refused; every level below the top
  // defines the key again.
  auto occurrences = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("Parse error in file " + path("loop") + " in line 2: \"include"), 1u);
  EXPECT_EQ(occurrences("putUnique returned: 1"), size_t(ResourceFile::kMaxIncludeDepth - 1));
}

// A rebuild needs a strictly newer text. When the times are equal, down to the nanosecond, the
// database stays even though the text has changed. A rebuild produces a new file, shown by the new
// inode, and leaves no temporary file.
TEST_F(ResourceTest, RebuiltOnlyWhenTheTextIsNewer) {
  write("zrresource.en", "10000 1 old\n");
  setTime("zrresource.en", 1000000000);
  EXPECT_EQ(get(10000, 1, "en"), "old");
  ino_t built = inode("zrresource.en.db");
  ASSERT_NE(built, 0u);

  // Same age: the next process uses the database as it is.
  write("zrresource.en", "10000 1 new\n");
  setTime("zrresource.en", 1000000000, 500);
  setTime("zrresource.en.db", 1000000000, 500);
  freshStore();
  EXPECT_EQ(get(10000, 1, "en"), "old");
  EXPECT_EQ(inode("zrresource.en.db"), built);

  // Newer text, even by a nanosecond: rebuilt into a new file.
  setTime("zrresource.en", 1000000000, 501);
  freshStore();
  EXPECT_EQ(get(10000, 1, "en"), "new");
  EXPECT_NE(inode("zrresource.en.db"), built);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ResourceTest, DatabaseWithoutMarkerIsNotUsed) {
  {
    // The scope closes the database before the lookup. It is created empty, so it has no marker
    // record.
    BSD_Hash foreign(path("zrresource.en.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr);
    ASSERT_TRUE(foreign.isOpen());
  }
  zrtest::StderrCapture err;
  // A database without the marker is marked kUnusable and answers every lookup with an empty text.
  // With no text file there is nothing to rebuild it from, and the second lookup does not log or
  // retry.
  EXPECT_EQ(get(10000, 1, "en"), "");  // no text file: the foreign file stays
  EXPECT_EQ(ResourceFile::instance()->entry("en")->state, ResourceEntry::kUnusable);
  EXPECT_EQ(get(10000, 1, "en"), "");

  // A text file newer than a file of garbage: rebuilt.
  write("zrresource.en.db", "not a database at all");
  write("zrresource.en", "10000 1 rebuilt\n");
  setTime("zrresource.en.db", 1000000000);
  freshStore();
  EXPECT_EQ(get(10000, 1, "en"), "rebuilt");
  EXPECT_EQ(err.text(), "");
}

// A compilation that dies half-way (here: killed while it waits on an
// included pipe) leaves the previous database in place and whole.
TEST_F(ResourceTest, InterruptedCompilationLeavesTheOldDatabase) {
  write("zrresource.en", "10000 1 old\n");
  setTime("zrresource.en", 1000000000);
  ASSERT_EQ(get(10000, 1, "en"), "old");
  ino_t built = inode("zrresource.en.db");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  write("zrresource.en", "10000 1 new\ninclude \"" + path("pipe") + "\"\n");
  setTime("zrresource.en.db", 1000000001);
  setTime("zrresource.en", 1000000002);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opening a FIFO for reading blocks until a writer appears, and none does here. The child
    // therefore stops in the middle of the compilation, after its temporary file exists.
    freshStore();
    get(10000, 1, "en");  // blocks opening the pipe
    _exit(0);
  }
  // Polls for up to about five seconds (500 times 10 ms) for the temporary file, which shows that
  // the compilation writes beside the database and not into it.
  for (int i = 0; i < 500 && tempFiles().empty(); ++i) usleep(10000);
  EXPECT_FALSE(tempFiles().empty());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);

  // The killed compilation never replaced the database: same inode, same text, state kLoaded.
  // Setting the text older than the database keeps this lookup from starting a rebuild itself.
  freshStore();
  write("zrresource.en", "10000 1 old\n");
  setTime("zrresource.en", 1000000000);  // older than the database: no rebuild
  EXPECT_EQ(inode("zrresource.en.db"), built);
  EXPECT_EQ(get(10000, 1, "en"), "old");
  EXPECT_EQ(ResourceFile::instance()->entry("en")->state, ResourceEntry::kLoaded);
}

// A key missing from the requested language is looked up in English. An empty language, or none
// set, also means English. setLanguage sets the language used when getMessage is given none.
TEST_F(ResourceTest, LanguagesFallBackToEnglishThenToTheTemplate) {
  write("zrresource.en", "10000 5 english five\n10000 6 english six\n");
  write("zrresource.ge", "10000 6 deutsch sechs\n");
  MessageHandler handler;
  Reason five(5), six(6), none(9);
  five.setSource(10000);
  six.setSource(10000);
  none.setSource(30002).setSourceName("URI");
  none.quote = "q";
  none.file = "f.html";
  none.line = 12;
  none.xpos = 1;
  none.ypos = -2;
  none.zpos = 3;
  EXPECT_EQ(handler.getMessage(six, "ge"), "deutsch sechs");
  EXPECT_EQ(handler.getMessage(five, "ge"), "english five");
  EXPECT_EQ(handler.getMessage(five, ""), "english five");
  handler.setLanguage("ge");
  EXPECT_EQ(handler.getMessage(six), "deutsch sechs");
  // When no language has the key, the handler builds this text from the reason itself:
  // "source.code" followed by each field on its own line.
  EXPECT_EQ(handler.getMessage(none),
            "30002.9: No resource available:\n"
            "sourceName(): URI\n"
            "quote()     : q\n"
            "file()      : f.html\n"
            "line()      : 12\n"
            "xPos()      : 1\n"
            "yPos()      : -2\n"
            "zPos()      : 3\n");

  // A language without a file is reported once and then answers at once.
  zrtest::StderrCapture err;
  EXPECT_EQ(handler.getMessage(six, "fr"), "english six");
  EXPECT_EQ(handler.getMessage(six, "fr"), "english six");
  EXPECT_EQ(err.text(), "\nResourceFile: couldn't open dbfile: " + path("zrresource.fr.db"));
}

// Strings with a slash, dot or space, or of length 1 or 4, are refused before any file name is
// built. They create no entry and log nothing, and the answer comes from English. x.en exists so
// that "../x.en/.." would find a file if it ever reached the file system.
TEST_F(ResourceTest, InvalidLanguagesNeverReachTheFileSystem) {
  write("zrresource.en", "10000 6 english six\n");
  write("x.en", "10000 6 wrong file\n");
  MessageHandler handler;
  Reason six(6);
  six.setSource(10000);
  zrtest::StderrCapture err;
  for (const char* lang : {"../x.en/..", "e", "engl", "e/", "en.db", "x y"}) {
    EXPECT_EQ(handler.getMessage(six, lang), "english six") << lang;
    EXPECT_EQ(ResourceFile::instance()->entry(lang), nullptr) << lang;
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(ResourceFile::validLanguage("hu"));
  EXPECT_TRUE(ResourceFile::validLanguage("ger"));
}

// %c is the source and %r the code; %n, %q, %f, %l, %x, %y and %z insert the other fields, and
// "%." is a newline. "\\%" gives a literal percent. Unknown codes such as %k or a doubled %, and a
// lone % at the end, vanish. Inserted text is not expanded again.
TEST_F(ResourceTest, SubstitutionCodes) {
  struct Case {
    const char* stored;
    const char* expanded;
  };
  const Case cases[] = {
      {"%c/%r/%n/%q/%f/%l/%x/%y/%z", "7/100/Unit/%c q/a.txt/3/4/-5/6"},
      {"one%.two", "one\ntwo"},
      {"100\\% sure", "100% sure"},
      {"a\\%%c", "a%7"},
      {"%k%%gone", "gone"},
      {"trailing %", "trailing "},
      {"no codes", "no codes"},
      {"[%q]", "[%c q]"},  // inserted text is not scanned again
  };
  const int n = sizeof cases / sizeof cases[0];
  std::string text;
  // Case i is stored as source 7, code 100 + i. The first line is therefore "7 100 %c/%r/...", and
  // that case expects 100 for %r.
  for (int i = 0; i < n; ++i) text += "7 " + std::to_string(100 + i) + " " + cases[i].stored + "\n";
  write("zrresource.en", text);
  MessageHandler handler;
  for (int i = 0; i < n; ++i) {
    Reason r(100 + i);
    r.setSource(7).setSourceName("Unit");
    r.quote = "%c q";
    r.file = "a.txt";
    r.line = 3;
    r.xpos = 4;
    r.ypos = -5;
    r.zpos = 6;
    EXPECT_EQ(handler.getMessage(r, "en"), cases[i].expanded) << cases[i].stored;
  }
}

// Given a program path, the handler points the store at the program's directory and finds the
// message file there. The second argument sets the store's base name, and the path given first
// becomes the directory as is.
TEST_F(ResourceTest, HandlerFindsTheFilesBesideTheProgram) {
  ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
  write("bin/prog", "#!/bin/sh\n");
  ASSERT_EQ(chmod(path("bin/prog").c_str(), 0755), 0);
  write("bin/zrresource.en", "10000 1 beside the program\n");
  MessageHandler handler(RString(path("bin/prog").c_str()));
  EXPECT_EQ(ResourceFile::instance()->directory(), path("bin").c_str());
  Reason r(1);
  r.setSource(10000);
  EXPECT_EQ(handler.getMessage(r), "beside the program");

  MessageHandler named(RString(dir.path().c_str()), "other");
  EXPECT_EQ(ResourceFile::instance()->baseName(), "other");
  EXPECT_EQ(ResourceFile::instance()->directory(), dir.path().c_str());
}

// Program files for locate_binary, and the environment it reads.
class LocateTest : public ResourceTest {
 protected:
  // Only b and sub hold an executable prog. a holds nothing, and plain holds a non-executable
  // file. Changing into the temporary directory makes relative names resolve there. PATH is saved
  // so TearDown can restore it.
  void SetUp() override {
    ResourceTest::SetUp();
    for (const char* d : {"a", "b", "sub", "plain"}) ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
    for (const char* f : {"b/prog", "sub/prog"}) {
      write(f, "#!/bin/sh\n");
      ASSERT_EQ(chmod(path(f).c_str(), 0755), 0);
    }
    write("plain/prog", "not executable\n");
    ASSERT_EQ(chmod(path("plain/prog").c_str(), 0644), 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const char* p = getenv("PATH");
    savedPath_ = p ? p : "";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    ResourceTest::TearDown();
  }
  // Returns "" when getcwd fails, including a path longer than the buffer.
  std::string cwd() {
    char buf[1024];
    return getcwd(buf, sizeof buf) ? buf : "";
  }

 private:
  std::string savedPath_;
};

// An absolute name gives its directory. A relative name is joined to the current directory,
// keeping "./". A bare name is searched in PATH from left to right: empty entries are skipped,
// relative entries are joined to the current directory, and a leading "PATH=" is skipped. A
// non-executable match found in PATH gives "" silently. A named non-executable or missing file
// gives "." with a message, and so does an empty PATH.
TEST_F(LocateTest, PathsToTheProgramDirectory) {
  struct Case {
    std::string pathVar;
    std::string program;
    std::string result;
    std::string log;
  };
  const std::string here = cwd();
  const std::vector<Case> cases = {
      {"/nowhere", path("sub/prog"), path("sub"), ""},
      {"/nowhere", "sub/prog", here + "/sub", ""},
      {"/nowhere", "./sub/prog", here + "/./sub", ""},
      {path("a") + ":" + path("b"), "prog", path("b"), ""},
      {"::" + path("a") + "/::b:", "prog", here + "/b", ""},
      {"PATH=" + path("b"), "prog", path("b"), ""},
      {path("a") + ":" + path("plain"), "prog", "", ""},
      {"/nowhere", path("plain/prog"), ".",
       "MessageHandler: cannot stat binary '" + path("plain/prog") + "'\n"},
      {"/nowhere", "sub/none", ".", "MessageHandler: cannot stat binary '" + here + "/sub/none'\n"},
      {"", "prog", ".", "MessageHandler: environment variable PATH not set\n"},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.pathVar.c_str(), 1);
    zrtest::StderrCapture err;
    EXPECT_EQ(MessageHandler::locate_binary(c.program.c_str()), c.result.c_str())
        << c.pathVar << " " << c.program;
    EXPECT_EQ(err.text(), c.log) << c.program;
  }
  // An unset PATH is treated like an empty one.
  unsetenv("PATH");
  zrtest::StderrCapture err;
  EXPECT_EQ(MessageHandler::locate_binary("prog"), ".");
  EXPECT_EQ(err.text(), "MessageHandler: environment variable PATH not set\n");
}

// Verbose mode traces the call, the kind of path, the find and the resulting directory, one line
// each.
TEST_F(LocateTest, VerboseTrace) {
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  EXPECT_EQ(MessageHandler::locate_binary(path("sub/prog").c_str()), path("sub").c_str());
  EXPECT_EQ(err.text(), "MessageHandler::locate_binary(" + path("sub/prog") +
                            ")\nMessageHandler::locate_binary: absolute path\n"
                            "MessageHandler::locate_binary: binary found\n"
                            "MessageHandler::locate_binary: path = " +
                            path("sub") + "\n");
}

}  // namespace
