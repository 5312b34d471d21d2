// The body of a session process, run in the forked child on the accepted
// client descriptor (which stays the caller's to close): the Writer (which
// negotiates the encoding with the client), the database stub, the document
// cache and full-text stubs (neither connects here), and the KVSReader,
// whose run loop returns when the session ends. A Writer whose stream
// failed ends the session at once.
#ifndef ZR_SERVER_KVSERVER_SESSION_H
#define ZR_SERVER_KVSERVER_SESSION_H

void runSession(int fd);

#endif
