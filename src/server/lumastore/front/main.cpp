/*
 * Passes the command line to lumastore_main and returns its exit status as the process's own.
 */
#include "server/lumastore/front/lumastoremain.h"

int main(int argc, char** argv) { return lumastore_main(argc, argv); }
