/*
 * Program entry: passes the arguments to kvserver_main and returns its exit code as the process's.
 */
#include "server/kvserver/kvstartup.h"

int main(int argc, char** argv) { return kvserver_main(argc, argv); }
