/*
 * Formats reasons into readable text using the shared ResourceFile, and finds the directory a
 * program was started from. getMessage asks the store for the reason's text, falls back to English
 * and then to the built-in template, and passes the result to expand. expand replaces each "%"
 * code with a field of the reason through substitute. locate_binary works only on the file system
 * and the environment, tracing each branch and writing failures to standard error.
 */
#include "common/errorhandler/messagehandler.h"

#include <unistd.h>

#include <iostream>

#include "common/errorhandler/resourcefile.h"
#include "common/utils/environ.h"
#include "common/utils/file.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

// The last fallback. Its "%." codes become line feeds, so it expands to one line per field of the
// reason.
const char kTemplate[] =
    "%c.%r: No resource available:%.sourceName(): %n%.quote()     : %q%.file()      : %f%.line()   "
    "   : "
    "%l%.xPos()      : %x%.yPos()      : %y%.zPos()      : %z%.";

// Widened to long and written in decimal, with a minus sign for negatives.
RString number(int32_t v) { return NString(static_cast<long>(v), "%ld"); }

// The text that "%" followed by c stands for.
RString substitute(char c, const Reason& r) {
  switch (c) {
    case 'c':
      return number(r.source);
    case 'r':
      return number(r.code);
    case 'n':
      return r.sourcename;
    case 'q':
      return r.quote;
    case 'f':
      return r.file;
    case 'l':
      return number(r.line);
    case 'x':
      return number(r.xpos);
    case 'y':
      return number(r.ypos);
    case 'z':
      return number(r.zpos);
    case '.':
      return "\n";
    default:
      return RString();
  }
}

// Copies the plain text between one "%" and the next, then appends the substituted field; for
// example, "%c.%r" with source 7 and code 3 gives "7.3". Appended fields are never scanned again.
RString expand(const RString& text, const Reason& r) {
  RString out;
  int n = text.length();
  int from = 0;
  for (int at = text.index('%', from); at >= 0; at = text.index('%', from)) {
    // The at > from test ignores a backslash that was already used as a code letter. For example,
    // in "%\%r" the backslash is the code after the first "%", so the second "%" still substitutes
    // r.
    if (at > from && text[at - 1] == '\\') {
      out.append(text.chars() + from, at - 1 - from);
      out += '%';
      from = at + 1;
      continue;
    }
    out.append(text.chars() + from, at - from);
    // A "%" at the end has no code letter; setting from to n also skips the final copy.
    if (at + 1 >= n) {
      from = n;
      break;
    }
    out += substitute(text[at + 1], r);
    // Steps past the "%" and its code letter.
    from = at + 2;
  }
  if (from < n) out.append(text.chars() + from, n - from);
  return out;
}

void trace(const RString& text) { zr_trace(text.chars()); }

void complain(const RString& text) { std::cerr << text << std::endl; }

// dir and rest joined by one "/".
RString joinPath(const RString& dir, const RString& rest) {
  // Avoids a doubled slash; for example, "/" and "bin" give "/bin".
  if (dir.length() > 0 && dir[dir.length() - 1] == '/') return dir + rest;
  return dir + "/" + rest;
}

// Needs a successful stat of a regular, executable file, so directories on PATH with the program's
// name are passed over.
bool isExecutableFile(const RString& path) {
  FileStat st;
  return st.load(path) && st.isRegular() && st.executable();
}

}  // namespace

// locate_binary can return "." or an empty text. An empty directory is later replaced with the
// default one in ResourceFile::load_db.
MessageHandler::MessageHandler(const RString& programPath) { setBinary(programPath); }

MessageHandler::MessageHandler(const RString& directory, const RString& baseName) {
  setResourceDirectory(directory);
  setResourceName(baseName);
}

bool MessageHandler::setBinary(const RString& programPath) {
  ResourceFile::instance()->setDirectory(locate_binary(programPath));
  return true;
}

bool MessageHandler::setResourceDirectory(const RString& directory) {
  ResourceFile::instance()->setDirectory(directory);
  return true;
}

bool MessageHandler::setResourceName(const RString& baseName) {
  ResourceFile::instance()->setBaseName(baseName);
  return true;
}

const char* MessageHandler::builtInTemplate() { return kTemplate; }

RString MessageHandler::getMessage(const Reason& r, const RString& language) {
  ResourceFile* store = ResourceFile::instance();
  RString text = store->getmessage(r.source, r.code, language);
  // The second lookup is skipped for "en", which was already asked, and for an empty language,
  // which the store already took as its default.
  if (text.length() == 0 && language != "en" && language.length() > 0)
    text = store->getmessage(r.source, r.code, "en");
  // The template ensures that every reason yields some text.
  if (text.length() == 0) text = kTemplate;
  lastMessage_ = expand(text, r);
  return lastMessage_;
}

RString MessageHandler::locate_binary(const RString& programPath) {
  trace(RString("MessageHandler::locate_binary(") + programPath + ")");
  // If the working directory's path is longer than this buffer, getcwd fails and the result is
  // ".".
  char buf[1024];
  if (::getcwd(buf, sizeof buf) == nullptr) {
    complain("MessageHandler: cannot get current working directory");
    return ".";
  }
  RString cwd(buf);
  RString candidate;
  if (programPath.index('/') >= 0) {
    if (programPath[0] == '/') {
      trace("MessageHandler::locate_binary: absolute path");
      candidate = programPath;
    } else {
      trace("MessageHandler::locate_binary: argv0 with slash");
      candidate = joinPath(cwd, programPath);
    }
    if (!isExecutableFile(candidate)) {
      complain(RString("MessageHandler: cannot stat binary '") + candidate + "'");
      return ".";
    }
  } else {
    trace("MessageHandler::locate_binary: argv0 without slash");
    RString path;
    if (!Environ::getenv("PATH", path) || path.length() == 0) {
      complain("MessageHandler: environment variable PATH not set");
      return ".";
    }
    // If the value still carries its name, as in "PATH=/bin:/usr/bin", only the text after the
    // first "=" is searched.
    int eq = path.index('=');
    if (eq >= 0) path = path.substrFrom(eq + 1);
    int pos = 0;
    RString part;
    // Directories are tried in PATH order, relative ones against the working directory, and the
    // first executable match wins.
    while (path.nextToken(pos, ':', part)) {
      RString c = joinPath(part[0] == '/' ? part : joinPath(cwd, part), programPath);
      if (isExecutableFile(c)) {
        candidate = c;
        break;
      }
    }
  }
  // A bare name found in no PATH directory gives an empty result, not ".".
  if (candidate.length() == 0) return RString();
  trace("MessageHandler::locate_binary: binary found");
  int slash = -1;
  for (int i = 0; i < candidate.length(); ++i)
    if (candidate[i] == '/') slash = i;
  // A last slash at position 0 means the program lies directly in "/", so no directory text would
  // remain.
  if (slash == 0) {
    complain("MessageHandler: fatal error in locate_binary()");
    return RString();
  }
  // The result ends just before the last slash; for example, "/usr/local/bin/prog" gives
  // "/usr/local/bin".
  RString dir = candidate.substr(0, slash - 1);
  trace(RString("MessageHandler::locate_binary: path = ") + dir);
  return dir;
}
