#!/usr/bin/python3
"""HTTP(S) server for the HTTP client tests.

Listens on 127.0.0.1 at a free port and prints that port on stdout once it
accepts. Every request is appended to the log file as one JSON line
{"method", "path", "headers", "body"} before it is answered.

Routes (any method):
  /status/<code>        answers <code> with a JSON body naming the code and method
  /size/<n>             answers 200 with <n> bytes
  /unannounced/<n>      the same without Content-Length: the body ends at the close
  /retry-after/<value>  answers 202 with "Retry-After: <value>" (value percent-decoded)
  /chain/<n>            redirects to /chain/<n-1>; /chain/0 answers 200 "end of chain"
  /redirect-to/<url>    redirects to <url> (percent-decoded)
  /slow/<ms>            answers 200 after <ms> milliseconds
  /silent               never answers
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body}
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

        parts = self.path.strip("/").split("/", 1)
        route, arg = parts[0], urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        if route == "status":
            code = int(arg)
            self.answer(code, json.dumps({"status": code, "method": self.command, "marker": "response-body"}))
        elif route == "size":
            self.answer(200, "x" * int(arg))
        elif route == "unannounced":
            self.answer(200, "x" * int(arg), announce=False)
        elif route == "retry-after":
            self.answer(202, "accepted", [("Retry-After", arg)])
        elif route == "chain":
            hops = int(arg)
            if hops == 0:
                self.answer(200, "end of chain")
            else:
                self.answer(302, "", [("Location", "/chain/%d" % (hops - 1))])
        elif route == "redirect-to":
            self.answer(302, "", [("Location", arg)])
        elif route == "slow":
            time.sleep(int(arg) / 1000)
            self.answer(200, "slow answer")
        elif route == "silent":
            time.sleep(3600)
        else:
            self.answer(400, "unknown route")

    def answer(self, code, body, headers=(), announce=True):
        data = body.encode("utf-8")
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        if announce:
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_DELETE = do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="require client certificates issued by this CA")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args.client_ca)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    open(args.log, "a").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
