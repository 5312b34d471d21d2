// KvConfiguration: what kvserver takes from the suite configuration file
// ".db.contr.rc" beyond its command line.
//
// One instance per process (instance(), setInstance()). main makes it with
// the scope ("KVSERVER"), feeds it the file line by line through
// DbContrRC::parse (set_ for every SECTION::KEY[PARAMETER] = VALUE line,
// error for a line the reader cannot split) and then calls
// checkDependencies. Session processes inherit it and only read it.
//
// Keys read (section, key and value compared in lower case; values stored
// as written):
//   MAIN::TCP                 outgoing connection rules, in line order
//   MAIN::CONFIGURATION_DIRECTORY
//   <database section>::WDIR  a trusted-file candidate "<wdir>/.trusted"
//                             (sections VAULTKEEP, LUMASTORE, LUMAORACLE)
//   <scope>::AUTH[name], AUTHENTICATION[name]   an authentication module
//   <scope>::VERBOSE[], [auth|authentication], [rpc]
//   <scope>::VERBOSE_LEVEL, POOLUPDATE, HRUPDATE, LOG[], LOG[off]
//   <scope>::MAX_SESSIONS, REMOTE_TIMEOUT, AUTH_TIMEOUT, AUTH_REPLY_LIMIT,
//     MAX_QUEUED_REQUESTS, MAX_QUEUED_BYTES, MAX_SESSION_JOBS, MAX_USER_JOBS,
//     ZRDAP_TIMEOUT, ZRDAP_REPLY_LIMIT
//                             the limits of ServerSettings (serversettings.h),
//                             a decimal number from 1; any other value is an
//                             error in the file and keeps the limit
// Modules: the scoped constructor puts "local" first; "local" lines append
// another; every other module goes before the current last one.
//
// Ownership: the modules (deleted by the destructor), the connection rule
// list until checkDependencies installs it process-wide (TIOINETFactories
// then owns it), the trusted-file reader.
#ifndef ZR_SERVER_KVSERVER_KVCONFIGURATION_H
#define ZR_SERVER_KVSERVER_KVCONFIGURATION_H

#include <cstdint>

#include "common/Dispatch/tiofactories.h"
#include "common/db.contr.rc/dbcontrrc.h"
#include "common/server/zrreadtrusted.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class KvConfiguration : public DbContrRC {
 public:
  // Empty scope, no module.
  KvConfiguration();
  // The scope (stored in lower case), then a "local" module.
  explicit KvConfiguration(const RString& scope);
  ~KvConfiguration() override;

  // The installed instance; a default one is made on first use.
  static KvConfiguration* instance();
  // Deletes the current instance (if any) and installs c.
  static void setInstance(KvConfiguration* c);

  // Reads the file (with $HOME substitution); a file that cannot be opened
  // is a warning, the defaults stay.
  void readConfigFile(const RString& name);
  // The dependency check (both groups failing ends the process with 101),
  // the connection rules installed process-wide, the configuration
  // directory made (failure ends with 101).
  void checkDependencies();
  // The three steps, for callers that must not exit: the dependency check
  // (failure texts appended to messages), the rules, the directory.
  bool dependenciesHold(RStringArray& messages);
  void installFactories();
  bool makeConfigurationDirectory();

  // The content of the newest trusted file; empty when none can be read.
  RString readTrusted();

  IntrusiveList& authentications() { return authentications_; }
  const RString& scope() const { return scope_; }
  const RString& log() const { return log_; }
  bool poolUpdate() const { return poolUpdate_; }
  bool hrUpdate() const { return hrUpdate_; }
  bool hrUpdateOnly() const { return hrUpdateOnly_; }
  const RString& configurationDirectory() const { return configurationDirectory_; }
  bool debug() const { return debug_; }
  // The rule list until installFactories; null afterwards.
  TIOINETFactories* factories() const { return factories_; }
  ZRReadTrusted& trusted() { return *trusted_; }

  // DbContrRC.
  bool set_(const RString& section, const RString& variable, const RString& parameter,
            const RString& value, int line) override;
  void error(const RString& message, int line) override;
  void comment(const RString& text, int line) override;

 private:
  void setDefaults_();
  void make_auth_(const RString& name, const RString& target, int line);
  void insertBeforeLast_(IntrusiveListNode* module);

  RString scope_;
  IntrusiveList authentications_;
  ZRReadTrusted* trusted_;
  bool poolUpdate_;
  bool hrUpdate_;
  bool hrUpdateOnly_;
  RString log_;
  TIOINETFactories* factories_;
  RString configurationDirectory_;
  bool debug_;
};

#endif
