#!/usr/bin/env python3
# zrdapgate: a directory gateway's stand-in for the session server's "zrdap"
# authentication module and its forwarded directory requests.
#
#   zrdapgate (-fd N | -port P) [-log FILE] [-mode MODE]
#
# Serves one request per connection on a listening socket (inherited on
# descriptor N, or 127.0.0.1:P), with Python's own HTTP/1.0 request parser
# (so the head that the session rebuilds is checked by an independent
# parser): it reads "Content-length" body bytes and answers.
#
# Users come from the environment, never the command line:
#   ZRDAPGATE_USERS="name:password:group,group;name:password:..."
# identify (ZR_DAP_IDENTIFY) answers, for a name and password (two String
# values) of a listed user, the name and the groups (a String and a
# StringArray value, version 1, no reasons); for anyone else one reason
# (source 10007, code 1). Every other action needs "Authorization: Basic"
# credentials of a listed user (else status 403) and answers the canned
# reply: one Object value "Gateway=<action>\n".
#
# Modes make it misbehave: close (close without answering), keepopen
# (answer, then keep the connection open), status (status 500), version2
# (ZRDAP-Version 2), reasons (ZRDAP_ReasonCount 1 before the values),
# wrongkind (the identify values in the wrong kinds), garbage (bytes that
# are no directory reply, ending without a line feed), silentothers
# (identify answered, every other action closed without an answer).
#
# With -log it appends per request: the request line, each header field as
# received (an "Authorization" value as "Basic <ok|bad>"), "body=" and the
# body with its String values as "<n bytes>" (identify carries a password),
# and the outcome. No password, and no Basic credential, is ever written.
import base64
import http.server
import socket
import socketserver
import sys
import time

LOG = None
MODE = ""
USERS = {}


def log(text):
    if LOG:
        with open(LOG, "a") as f:
            f.write(text + "\n")


def parse_users(text):
    users = {}
    for entry in text.split(";"):
        if not entry:
            continue
        name, password, groups = (entry.split(":", 2) + ["", ""])[:3]
        users[name] = (password, [g for g in groups.split(",") if g])
    return users


def unescape(line):
    out, k = "", 0
    while k < len(line):
        if line[k] == "\\" and k + 1 < len(line):
            out += {"n": "\n", "r": "\r"}.get(line[k + 1], line[k + 1])
            k += 2
        else:
            out += line[k]
            k += 1
    return out


def values(body):
    """The body's values as (type, lines)."""
    result = []
    for block in body.split("\n\n"):
        lines = block.split("\n")
        if lines and lines[0].startswith("ZR_DAP_TYPE="):
            result.append((lines[0][len("ZR_DAP_TYPE="):], lines[1:]))
    return result


def masked_body(body):
    out = []
    for kind, lines in values(body):
        if kind == "String":
            out.append("String<%d bytes>" % len("\n".join(lines)))
        else:
            out.append(kind + ":" + "|".join(lines))
    return " ".join(out)


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, body, version=1, reasons=0, status=200):
        data = body.encode("latin-1")
        self.send_response_only(status, "Ok")
        self.send_header("Content-length", str(len(data)))
        self.send_header("ZRDAP-Version", str(version))
        if reasons:
            self.send_header("ZRDAP_ReasonCount", str(reasons))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def credentials_ok(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Basic "):
            return False
        try:
            text = base64.b64decode(value[6:], validate=True).decode("latin-1")
        except Exception:
            return False
        name, _, password = text.partition(":")
        return name in USERS and USERS[name][0] == password

    def do_POST(self):
        length = int(self.headers.get("Content-length", "0"))
        body = self.rfile.read(length).decode("latin-1")
        log("request=" + self.requestline)
        for name, value in self.headers.items():
            if name.lower() == "authorization":
                value = "Basic " + ("ok" if self.credentials_ok() else "bad")
            log("field=" + name + ": " + value)
        log("body=" + masked_body(body))
        if MODE == "close" or (MODE == "silentothers" and self.path != "ZR_DAP_IDENTIFY"):
            log("outcome=close")
            self.close_connection = True
            return
        if MODE == "garbage":
            self.wfile.write(b"not a directory reply\r\n\x01 at all")
            log("outcome=garbage")
        elif self.path == "ZR_DAP_IDENTIFY":
            self.identify(body)
        elif not self.credentials_ok():
            self.send_response_only(403, "Forbidden")
            self.end_headers()
            log("outcome=forbidden")
        else:
            self.answer(("ZR_DAP_TYPE=Object\nGateway=%s\n\n" % self.path))
            log("outcome=canned")
        if MODE == "keepopen":
            self.wfile.flush()
            time.sleep(3600)

    def answer(self, body):
        if MODE == "status":
            self.reply(body, status=500)
        elif MODE == "version2":
            self.reply(body, version=2)
        elif MODE == "reasons":
            reason = ("ZR_DAP_TYPE=Error\nCount=1\n\nZR_DAP_TYPE=Reason\nZR_Reason_source=10007\n"
                      "ZR_Reason_code=1\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n")
            self.reply(reason + body, reasons=1)
        else:
            self.reply(body)

    def identify(self, body):
        got = values(body)
        name = unescape("\n".join(got[0][1])) if len(got) > 0 else ""
        password = unescape("\n".join(got[1][1])) if len(got) > 1 else ""
        if name not in USERS or USERS[name][0] != password:
            reason = ("ZR_DAP_TYPE=Error\nCount=1\n\nZR_DAP_TYPE=Reason\nZR_Reason_source=10007\n"
                      "ZR_Reason_code=1\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n")
            self.reply(reason, reasons=1)
            log("outcome=identify refused")
            return
        groups = USERS[name][1]
        user_value = "ZR_DAP_TYPE=String\n%s\n\n" % escape(name)
        groups_value = "ZR_DAP_TYPE=StringArray\n" + "".join(escape(g) + "\n" for g in groups) + "\n"
        if MODE == "wrongkind":
            self.answer(groups_value + user_value)
        else:
            self.answer(user_value + groups_value)
        log("outcome=identify " + name)


class Server(socketserver.TCPServer):
    allow_reuse_address = True


def main(argv):
    global LOG, MODE, USERS
    import os
    fd, port = -1, 0
    k = 1
    while k < len(argv):
        if argv[k] == "-fd":
            fd = int(argv[k + 1])
        elif argv[k] == "-port":
            port = int(argv[k + 1])
        elif argv[k] == "-log":
            LOG = argv[k + 1]
        elif argv[k] == "-mode":
            MODE = argv[k + 1]
        else:
            sys.stderr.write("zrdapgate: unknown argument %s\n" % argv[k])
            return 2
        k += 2
    USERS = parse_users(os.environ.get("ZRDAPGATE_USERS", ""))
    if fd >= 0:
        server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
        server.socket.close()
        server.socket = socket.socket(fileno=fd)
    else:
        server = Server(("127.0.0.1", port), Handler)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
