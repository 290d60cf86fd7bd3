#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for a public web service, on 127.0.0.1 only: records every request it gets and
answers what the test asks for.

fake_service.py FOLDER [--tls CERT KEY]
  FOLDER/port      the port it listens on, written once it listens
  FOLDER/answer    "STATUS BODY..." read at each request (default "200 OK")
  FOLDER/requests  one line per request: "unix_ms METHOD TARGET AUTHORIZATION|- BODY_HEX|-"
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        folder = self.server.folder
        line = "%d %s %s %s %s\n" % (
            int(time.time() * 1000), self.command, self.path,
            (self.headers.get("Authorization") or "-").replace(" ", "_"),
            body.hex() or "-")
        with open(os.path.join(folder, "requests"), "a") as out:
            out.write(line)
        status, text = 200, "OK"
        try:
            with open(os.path.join(folder, "answer")) as f:
                parts = f.read().split(" ", 1)
                status = int(parts[0])
                text = parts[1] if len(parts) > 1 else ""
        except FileNotFoundError:
            pass
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.folder = folder
    if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(folder, "port.new"), "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
