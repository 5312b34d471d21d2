// lumastore_main: the database server program, started in its database
// directory (every database path is relative to the working directory).
//
// Options: "-help" (usage, exit 0), "-verbose", "-log <file>", "-port <n>"
// (default 3000), "-version" (the what-string, exit 0).
//
// Start, in this order: options; the version check of the session server
// ("kvserver -version" at least 3.00; failure: its messages, exit 101);
// signals (SIGPIPE ignored, SIGTERM and SIGINT ask for a stop, SIGSEGV
// writes the log's crash mark, a reorganisation record, when no transaction
// is pending, through async-signal-safe calls only, and dies by the signal
// again); the event loop; the
// LUMASTORE section of $HOME/.db.contr.rc (OBJECT_CACHE_SIZE at least 2000,
// else "wrong value for OBJECT_CACHE_SIZE" / "missing value for
// OBJECT_CACHE_SIZE" and exit 101; COMPLEXTRANSACTIONS; SYNC_INTERVAL,
// default 30 seconds; STOPLISTS; IDLE_CLOSE, the idle seconds after which a
// reader may be closed when descriptors run out, default 300;
// OUTPUT_TIMEOUT, the seconds a reader's pending output may stay without
// moving, default 60; OUTPUT_LIMIT, the bytes of output a reader may have
// pending, default 68 MiB;
// NEGOTIATION_TIMEOUT, the seconds a new connection has for the encoding
// exchange, default 5; IDENTIFY_TIMEOUT, the seconds it has from its accept
// to identify itself, default 30, 0 for no limit; MAX_PEER_CONNECTIONS,
// the most open connections of one peer address, default 1200;
// MAX_DESCRIPTORS, what the soft descriptor limit is raised to (no further
// than the hard limit, never lowered), default 65536; PROGRESS_ENTRIES and
// PROGRESS_TEXT_LIMIT, the progress records' limits (dbprogress.h); LOG,
// which overrides "-log"); standard error appended to the log file ("dberr.log"
// by default); the engine's open; ".trusted"; the listener (failure: exit
// 101); the dummy and surface ids; the special collections "dummyparent"
// and "zr_temporary_objects"; the loop. A stop
// request ends the loop; the engine's stop creates "DBOK"; exit 0.
#ifndef ZR_SERVER_LUMASTORE_FRONT_LUMASTOREMAIN_H
#define ZR_SERVER_LUMASTORE_FRONT_LUMASTOREMAIN_H

// The program's what-string, printed by "-version".
extern const char kLumastoreWhat[];

int lumastore_main(int argc, char** argv);

#endif
