#!/usr/bin/env python3
# Writes seeds of the session_exec target (session_exec_fuzz.cpp) for the
# executors that no other seed reaches: per executor one well-formed client
# request behind the ready word and an automatic identification, and the
# database's replies that the executor's main path reads, in order.
#
#   tests/fuzz/kit/executor_seeds.py tests/fuzz/corpus/session_exec
#
# Binary encoding in this host's (little-endian) order, as the target's
# client negotiates it; every request and reply is a header (length with the
# header, reference, code) and its fields (kvsdecoders.cpp, dbprotocol.h).
import struct
import sys


def u(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def s(text):
    return text.encode("latin-1") + b"\0"


def counted(text):
    return u(len(text) + 1) + s(text)


def counted_bytes(data):
    return u(len(data)) + data


def ids(values):
    return u(len(values)) + b"".join(u(v) for v in values)


def frame(ref, code, body=b""):
    return u(12 + len(body)) + u(ref) + u(code) + body


def db(code, body=b""):
    return frame(740, code, body)


def records(pairs):
    """count, ids, lengths, then the records as one text."""
    body = u(len(pairs))
    if pairs:
        body += b"".join(u(i) for i, _ in pairs)
        body += b"".join(u(len(r)) for _, r in pairs)
        body += s("".join(r for _, r in pairs))
    return body


DOC = "ObjectID=0x00000007\nType=Document\nDocumentType=text\nMimeType=text/plain\nPath=/a\n"
VERSION = "ObjectID=0x00000008\nType=Document\nDocumentType=text\nVersion=1.0\nVersionID=0x00000007\n"
COLL = "ObjectID=0x00000005\nType=Collection\nCollectionType=Collection\nName=c\n"
ZRDAP_BODY = "ZR_DAP_TYPE=StringArray\n\nZR_DAP_TYPE=Object\n\n"
ZRDAP = ("POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\nContent-length: %d\r\n\r\n%s"
         % (len(ZRDAP_BODY), ZRDAP_BODY))

# name: (protocol version of the ready word, client code, arguments,
# database replies after the identification)
SEEDS = {
    "exec-zrdap": (740, 92, counted(ZRDAP),
                   db(10, u(1) + ids([5]) + s("")) + db(3, u(0) + s("UName=ann\n"))),
    "exec-saveconfiguration": (740, 76, u(5) + u(1) + u(0) + u(0) + counted("saved"),
                               db(3, u(0) + s(COLL))),
    "exec-restoreconfiguration": (740, 78, u(5) + u(1) + u(0) + u(0), db(3, u(0) + s(COLL))),
    "exec-startprogress": (740, 86, b"", db(77, u(0) + u(0x10))),
    "exec-endprogress": (740, 87, u(0x10), db(78, u(0))),
    "exec-insertconfiguration": (740, 70, u(5) + u(1) + u(0) + counted("comment"),
                                 db(61, u(0) + u(0x20))),
    "exec-deleteconfiguration": (740, 71, u(5) + u(1) + u(0), db(62, u(0) + u(0x20))),
    "exec-incollections": (740, 31, u(0) + ids([7]) + ids([5]), db(25, ids([7]))),
    "exec-incollscluster": (740, 33, ids([7]) + ids([5]), db(30, ids([7]))),
    "exec-duplicate": (740, 58, u(7) + u(5), db(49, u(0) + u(0x30)) + db(3, u(0) + s(DOC))),
    "exec-checkinversion": (740, 50, u(7) + u(1) + u(0) + counted("comment") + u(0), db(41, u(0))),
    "exec-useringroups": (740, 62, counted("ann") + counted("staff"), db(53, u(0))),
    "exec-pipedocument": (740, 36, u(7) + u(0) + counted_bytes(b"") + u(0) + u(0) + u(0) +
                          counted_bytes(b""), db(3, u(0) + s(DOC))),
    "exec-pipecgi": (740, 46, s("ObjectID=0x00000007\nType=Document\nDocumentType=CGI\nPath=/x\n") +
                     u(0) + s("") + counted_bytes(b"") + u(1), b""),
    "exec-deleteversion": (740, 66, u(7) + u(1) + u(0),
                           db(3, u(0) + s(VERSION)) + db(57, u(0) + s(VERSION))),
    "exec-insertversion": (740, 65, u(7) + u(1) + u(0) + counted("Title=en:v\n") + counted(""),
                           db(56, u(0) + u(0x31))),
    "exec-purgeversions": (740, 67, u(7) + u(2) + u(0),
                           db(47, u(0) + ids([8])) + db(3, u(0) + s(VERSION)) +
                           db(57, u(0) + s(VERSION))),
    "exec-getobjectstats": (740, 49, ids([7]), db(40, records([(7, DOC)]))),
    "exec-destbysrc": (740, 18, u(7), db(0, u(1) + u(0x40) + u(7) + u(8) + u(0))),
    "exec-deldocs": (5, 18, ids([7]), db(34, u(0) + records([(7, DOC)]))),
    "exec-delanch": (5, 19, u(7), db(34, u(0) + records([(7, DOC)]))),
    "exec-changeversion": (740, 74, u(7) + s("Title=en:x"), db(3, u(0) + s(DOC)) + db(65, u(0))),
    "exec-editversion": (740, 75, u(7) + s("Title=en:x\n") + s("text") + s(""),
                         db(74, u(0) + s(DOC)) + db(65, u(0))),
    "exec-lockversion": (740, 83, u(7), db(74, u(0) + s(DOC))),
    "exec-mvcpcollscoll": (740, 23, u(0) + u(5) + u(6) + ids([7]), db(21, u(0))),
    "exec-putdocument": (740, 38, u(7) + u(0) + s("Title=en:x\n") + s("") + s(""),
                         db(3, u(0) + s(DOC)) + db(26, u(0))),
}


def seed(version, code, args, replies):
    client = frame(version, 25) + frame(1, 24, u(1) + s("user") + s("x") + s("client"))
    client += frame(2, code, args)
    return b"\0" + struct.pack("<H", len(client)) + client + db(22, s("0x00000007 anna")) + replies


def main(argv):
    for name, (version, code, args, replies) in SEEDS.items():
        with open(argv[1] + "/" + name, "wb") as f:
            f.write(seed(version, code, args, replies))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
