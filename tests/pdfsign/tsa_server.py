#!/usr/bin/env python3
"""A timestamp server for tests, on 127.0.0.1 only.

    tsa_server.py DIR MODE

DIR holds tsa.cnf, tsa.key and tsa.pem (made by the test). The server binds a
free port, writes it to DIR/port and answers every POST by MODE:

    good       `openssl ts -reply` for the query received
    slow       the same, after 30 seconds
    imprint    a valid reply, but for a query over other bytes
    rejection  a reply with status 2 (rejection) and no token
    http500    HTTP status 500
"""
import http.server
import os
import subprocess
import sys
import tempfile
import time

DIR, MODE = sys.argv[1], sys.argv[2]


def reply_for(query):
    with tempfile.TemporaryDirectory(dir=DIR) as tmp:
        qpath = os.path.join(tmp, "q.tsq")
        rpath = os.path.join(tmp, "r.tsr")
        if MODE == "imprint":
            other = os.path.join(tmp, "other")
            with open(other, "wb") as f:
                f.write(b"not what was signed")
            subprocess.run(["openssl", "ts", "-query", "-data", other, "-sha256", "-cert",
                            "-out", qpath], check=True, capture_output=True)
        else:
            with open(qpath, "wb") as f:
                f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(DIR, "tsa.cnf"),
                        "-queryfile", qpath, "-inkey", os.path.join(DIR, "tsa.key"),
                        "-signer", os.path.join(DIR, "tsa.pem"), "-out", rpath],
                       check=True, capture_output=True)
        with open(rpath, "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(DIR, "queries"), "a") as log:
            log.write(self.headers.get("Content-Type", "") + "\n")
        if MODE == "http500":
            self.send_error(500)
            return
        if MODE == "slow":
            time.sleep(30)
        if MODE == "rejection":
            body = bytes([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02])
        else:
            body = reply_for(query)
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
