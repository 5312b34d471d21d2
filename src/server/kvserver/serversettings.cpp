/*
 * Defines the program's what-string, the identification prefix and the single settings object
 * built on first use.
 */
#include "server/kvserver/serversettings.h"

const char kKvServerWhat[] =
    "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]";

const char ServerSettings::kServIdPrefix[] = "ServId=";

ServerSettings& ServerSettings::instance() {
  static ServerSettings* settings = new ServerSettings;
  return *settings;
}
