// URI: link targets as the system meets them in documents and requests.
//
// Schemes: "http" and "https" (host, port, path, params, search), the
// system's own "kestova" (objects of a server named by their ids:
// "kestova://host/0x0000002a", the opaque "kestova:0x00000001_0x0000002a"),
// "mailto", and any other scheme (everything after the colon is the path).
//
// load() parses a reference, resolving a relative one against what the URI
// held before (a URI is its own base: load the base first, then the
// reference), checks every component against the character classes of the
// URL grammar, decodes the escapes ("%" and two hex digits) whose character
// belongs to the component's class, removes dot segments from the path and
// recognises object ids in kestova paths and in same-server http paths.
// Blanks are removed from references. The port is kept only when it is not
// the scheme's default ("80"; "443" for "https"; "418" for "kestova"), and
// a reference that names a host takes its port only from itself.
// toString() prints the URI back; params are not printed.
//
// Every parse problem adds a warning to the process-wide ErrorCollector
// (source 30002 "URI", code 2, the message as the quoted text) and makes
// load() return false; the URI is then not valid (a failed fragment leaves
// valid as it was) and the next load succeeds only with an absolute
// reference. Nothing here ends the process or reads past its input.
//
// A plain value: copying copies every field. Traces go to standard error
// while the "URI" debug switch (URI::debug) or the verbose flag is on.
#ifndef ZR_COMMON_SERVER_URI_H
#define ZR_COMMON_SERVER_URI_H

#include <cstdint>

#include "common/utils/str.h"

class URI {
 public:
  URI();

  // Parses text against the current content; sets valid.
  bool load(const RString& text);
  RString toString() const;

  bool isHttpScheme() const;     // "http" or "https"
  bool isKestovaScheme() const;  // "kestova"
  // The path is a local object id ("0x" and hex digits).
  bool kvLOid() const;
  // The id of the first params piece that begins "id=": its next eight
  // characters as hex digits; 0 when there is none or one is no hex digit.
  int32_t idParam() const;
  // "0x" and eight hex digits, then "_", a blank or "0" followed by "x"
  // (or "0x") and eight hex digits and the end: serverId and objectId; the
  // end right after the first number: serverId 0 and objectId. False, both
  // untouched, for anything else.
  static bool parseOid(const RString& text, int32_t& serverId, int32_t& objectId);

  // The debug switch named "URI".
  static void debug(bool on);

  const RString& fragment() const { return fragment_; }
  const RString& scheme() const { return scheme_; }
  const RString& host() const { return host_; }
  const RString& port() const { return port_; }
  const RString& path() const { return path_; }
  // The location hint of an address of this server, the form the database
  // matches against names: the path (held without a leading "/"), "/" for
  // an empty path, without one trailing "/" (so the path "/" gives an empty
  // hint); an address of the system's own scheme adds a blank and its
  // search part when it has one. Every anchor maker takes its path hints
  // from here.
  RString hint() const;
  const RString& search() const { return search_; }
  const RString& params() const { return params_; }
  const RString& mailto() const { return mailto_; }
  bool valid() const { return valid_; }
  bool absolute() const { return absolute_; }
  bool sameServer() const { return sameServer_; }
  // Marks the URI as naming the same server as its base (written relative,
  // or resolved to the base's scheme, host and port), or not; nothing else
  // changes.
  void setSameServer(bool on) { sameServer_ = on; }
  bool localFragment() const { return localFragment_; }
  bool opaque() const { return opaque_; }
  int32_t serverId() const { return serverId_; }
  int32_t objectId() const { return objectId_; }

 private:
  bool pUri(const RString& reference);
  bool pKestova(const RString& text);
  // The host and port of hostPort (text up to the next "/").
  bool hostPort(const RString& hostPort);
  bool httpHost(const RString& host, RString& checked);
  bool httpPort(const RString& port) const;
  void cleanPath();
  // Object ids from a path of the same server, without failing.
  void readOids_(const RString& main);
  // The path check: leading "/" kept, each segment of pchar characters and
  // escapes (decoded for pchar), runs of "/" kept.
  bool checkPath_(const RString& path, RString& out) const;
  // ";"-separated pieces of pchar characters, "/" and escapes (decoded for
  // both).
  static bool checkParams_(const RString& params, RString& out);
  // Adds the warning record of one parse problem; returns false.
  bool warn_(const RString& message) const;

  RString fragment_;
  RString scheme_;
  RString host_;
  RString port_;
  RString path_;
  RString search_;
  RString params_;
  RString mailto_;
  bool valid_;
  bool absolute_;
  bool sameServer_;
  bool localFragment_;
  bool opaque_;
  int32_t serverId_;
  int32_t objectId_;
};

#endif
