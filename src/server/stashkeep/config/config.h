// DcBaseConfiguration: the settings of the document cache server stashkeep
// (ports, registries, time-outs, cache size, logging, verbosity, resource
// limits and outgoing connection rules).
//
// Sources, in this order: the built-in defaults and the environment (both
// read by the constructor), then the lines of the suite configuration file
// (parseRC, through the registry this class derives from: lines of the MAIN
// section "tcp" and lines of the configuration's own section, written
// SECTION::VARIABLE[parameter] = value), then the lines of the
// line-oriented "undocumented" file (read_undocumented_), for example
//   <TIMEOUT> FROM 30
//   <LOG> STDERR
//   <CACHESIZE> 2048
// A value out of range is a warning (prog_warning) and the setting keeps
// its value; the only fatal value is a negative DC_CACHESIZE ("negative
// cache size", exit code 1). Section, variable and parameter of suite lines
// compare in lower case; values keep their case.
//
// One instance per process may be installed with instance(c); instance()
// without one, or a second installation, is a fatal assertion. The
// installed instance lives until the process ends. The connection factories
// built from tcp lines stay owned by the configuration until takeFactories.
// Trace lines go to standard error only while verbose_flag is set.
#ifndef ZR_SERVER_STASHKEEP_CONFIG_CONFIG_H
#define ZR_SERVER_STASHKEEP_CONFIG_CONFIG_H

#include <cstdint>

#include "common/Dispatch/tiofactories.h"
#include "common/db.contr.rc/configregistry.h"
#include "common/utils/str.h"

class DcBaseConfiguration : public ZRConfigurationRegistry {
 public:
  // section: the configuration's own section (kept in lower case).
  DcBaseConfiguration(const RString& section, const RString& name);
  ~DcBaseConfiguration() override;

  static DcBaseConfiguration* instance();
  // Installs c, once per process.
  static void instance(DcBaseConfiguration* c);

  // Reads the suite configuration file; answers the load's success.
  virtual bool parseRC(const RString& fileName);
  bool set_(const RString& section, const RString& variable, const RString& parameter,
            const RString& value, int line) override;
  // message, a blank and the line number as a warning.
  virtual void reportError(const RString& message, int line);
  void error(const RString& message, int line) override { reportError(message, line); }
  void read_undocumented_(const RString& fileName);

  // The factories built from tcp lines (null when none); the caller owns them.
  TIOINETFactories* takeFactories();
  TIOINETFactories* factories() const { return factories_; }

  const RString& name() const { return name_; }
  const RString& section() const { return section_; }
  const RString& hostAddress() const { return hostAddress_; }
  int32_t ivRpcPort() const { return ivRpcPort_; }
  const RString& ivRpcRegistry() const { return ivRpcRegistry_; }
  int32_t reqPort() const { return reqPort_; }
  const RString& reqRegistry() const { return reqRegistry_; }
  const RString& reqSocket() const { return reqSocket_; }
  int32_t httpPort() const { return httpPort_; }
  int32_t port() const { return port_; }
  const RString& directory() const { return directory_; }
  const RString& serverSoftware() const { return serverSoftware_; }
  const RString& cgiName() const { return cgiName_; }
  bool remoteIdent() const { return remoteIdent_; }
  const RString& userAgent() const { return userAgent_; }
  int32_t fromTimeout() const { return fromTimeout_; }
  int32_t toTimeout() const { return toTimeout_; }
  int32_t quentaTimeout() const { return quentaTimeout_; }
  int32_t httpTimeout() const { return httpTimeout_; }
  int32_t attachTimeout() const { return attachTimeout_; }
  int32_t portTimeout() const { return portTimeout_; }
  int32_t clientConnectTimeout() const { return clientConnectTimeout_; }
  int32_t cgiTimeout() const { return cgiTimeout_; }
  int32_t sqlTimeout() const { return sqlTimeout_; }
  int32_t rpcCtlTimeout() const { return rpcCtlTimeout_; }
  int32_t removeDelay() const { return removeDelay_; }
  int32_t cacheSize() const { return cacheSize_; }
  const RString& logHost() const { return logHost_; }
  int32_t logPort() const { return logPort_; }
  const RString& logFile() const { return logFile_; }
  const RString& memLog() const { return memLog_; }
  bool verbose() const { return verbose_; }
  int32_t cacheVerbose() const { return cacheVerbose_; }
  // Topics: rpcowner, clientconnpool, gateway2client, gateway2memory,
  // ioerrors, freeze, thaw; -1 for another name.
  int32_t topicVerbose(const char* topic) const;
  const RString& verboseLevel() const { return verboseLevel_; }
  int32_t coreLimit() const { return coreLimit_; }
  int32_t dataLimit() const { return dataLimit_; }
  const RString& sqlExec() const { return sqlExec_; }
  int32_t passivePort() const { return passivePort_; }

  void setPort(int32_t v) { port_ = v; }
  void setPassivePort(int32_t v) { passivePort_ = v; }
  void setIvRpcPort(int32_t v) { ivRpcPort_ = v; }
  void setReqPort(int32_t v) { reqPort_ = v; }
  void setVerbose(bool v) { verbose_ = v; }
  void setCacheVerbose(int32_t v) { cacheVerbose_ = v; }
  void setVerboseLevel(const RString& v) { verboseLevel_ = v; }
  void setLogFile(const RString& v) { logFile_ = v; }
  void setServerSoftware(const RString& v) { serverSoftware_ = v; }
  void setDirectory(const RString& v) { directory_ = v; }
  void setReqSocket(const RString& v) { reqSocket_ = v; }
  void setReqRegistry(const RString& v) { reqRegistry_ = v; }
  void setIvRpcRegistry(const RString& v) { ivRpcRegistry_ = v; }

 private:
  enum { kTopics = 7 };
  void defaults_();
  void environment_();
  void tcpRule_(const RString& value, int line);
  void plainLine_(const RString& variable, const RString& value, int line);
  void paramLine_(const RString& variable, const RString& parameter, const RString& value,
                  int line);
  // The time-out named by a parameter (from, to, cgi, rpcctl,
  // clientconnect): sets it when value >= 1, else reports its error.
  bool timeoutParam_(const RString& which, const RString& value, int line);
  void undocumentedLine_(char* text, int length, int line, const RString& fileName);

  RString name_, section_, hostAddress_;
  int32_t ivRpcPort_;
  RString ivRpcRegistry_;
  int32_t reqPort_;
  RString reqRegistry_, reqSocket_;
  int32_t httpPort_, port_;
  RString directory_, serverSoftware_, cgiName_;
  bool remoteIdent_;
  RString userAgent_;
  int32_t fromTimeout_, toTimeout_, quentaTimeout_, httpTimeout_, attachTimeout_, portTimeout_;
  int32_t clientConnectTimeout_, cgiTimeout_, sqlTimeout_, rpcCtlTimeout_, removeDelay_;
  int32_t cacheSize_;
  RString logHost_;
  int32_t logPort_;
  RString logFile_, memLog_;
  bool verbose_;
  int32_t cacheVerbose_;
  int32_t topics_[kTopics];
  RString verboseLevel_;
  int32_t coreLimit_, dataLimit_;
  RString sqlExec_;
  int32_t passivePort_;
  TIOINETFactories* factories_;

  static DcBaseConfiguration* instance_;
};

#endif
