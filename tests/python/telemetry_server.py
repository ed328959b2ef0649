"""A stand-in for the maker's service, for the telemetry tests.

Serves HTTPS on 127.0.0.1 with the given certificate, on a free port that it
prints as "port N" on standard output. Every request is appended to the log
file as one JSON line: method, path (with the query), headers in the order
they came, and the body as text. Then it answers according to the options:
--hang never answers (the connection stays open), --status sends that status
with an empty body, otherwise POST gets "ok" and GET the --latest text.

Only the standard library is used.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def make_handler(args, log_lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            self.request.do_handshake()
            super().setup()

        def log_message(self, fmt, *values):  # quiet
            pass

        def _record(self, body):
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("utf-8", errors="replace"),
            }
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

        def _answer(self, default_body):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            self._record(body)
            if args.hang:
                time.sleep(3600)
                return
            status = args.status
            payload = default_body if status == 200 else b""
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def do_POST(self):
            self._answer(b"ok")

        def do_GET(self):
            self._answer(args.latest.encode("utf-8"))

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--latest", default="{}")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, threading.Lock()))
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # refused handshakes are expected
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs on the request's thread, so that a refused client
    # never stalls the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
