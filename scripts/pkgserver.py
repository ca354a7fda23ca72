#!/usr/bin/python3
"""Local package server for the tests and the demo: serves the stand-in player package and the
faults that the download tests need, on 127.0.0.1 only. Runs until it is killed.

  pkgserver.py --root DIR [--port N] [--port-file F] [--mode M] [--stall-ms MS] [--log F]

--root holds setup_new.exe and its variants setup_unsigned.exe, setup_foreign.exe and
setup_altered.exe (the build writes them to <build>/stand-in/). --port 0 (the default) picks a
free port; --port-file receives the port once the server listens.

  GET /down/setup_new.exe  the package of the current mode:
        good      setup_new.exe               unsigned  setup_unsigned.exe
        foreign   setup_foreign.exe           altered   setup_altered.exe
        404, 500  that status, a short body
        cut       Content-Length of the whole package, half the body, then the connection closes
        stall     setup_new.exe after waiting --stall-ms (default 5000) before the first byte
        trickle   setup_new.exe in small pieces spread over about 3 seconds
  GET /_mode/<name>        sets the mode, answers "ok" (400 for an unknown mode)
  GET /_mode               the current mode
  GET /_last               request line and headers of the last /down/ request
  GET /redirect/<n>        a chain of exactly n redirects (302, absolute Location) ending at
                           /down/setup_new.exe: /redirect/<n> leads to /redirect/<n-1> while
                           n > 1; /redirect/1 and /redirect/0 lead to /down/setup_new.exe
  GET /status/<code>       that status (200..599) with a short body
  GET /size/<bytes>        200 with exactly that many bytes: byte i is i % 251, streamed
  GET /cut/<bytes>         announces <bytes> of the same pattern, sends half, then closes

Every answer is HTTP/1.1 with Content-Length and Content-Type application/octet-stream (text/plain
for the short control and status answers). One log line per request goes to stderr or --log.
"""
import argparse
import http.server
import os
import sys
import threading
import time

PACKAGE_PATH = "/down/setup_new.exe"
MODES = {
    "good": "setup_new.exe",
    "unsigned": "setup_unsigned.exe",
    "foreign": "setup_foreign.exe",
    "altered": "setup_altered.exe",
    "404": None,
    "500": None,
    "cut": "setup_new.exe",
    "stall": "setup_new.exe",
    "trickle": "setup_new.exe",
}
CHUNK = 1 << 20
PERIOD = 251
# Byte i of every generated body is i % 251; any slice of it is a slice of this buffer.
PATTERN = memoryview(bytes(i % PERIOD for i in range(PERIOD)) * (CHUNK // PERIOD + 2))
TRICKLE_PIECES = 60
TRICKLE_SECONDS = 3.0
MAX_SIZE = 1 << 40


class State:
    def __init__(self, root, mode, stall_ms, log):
        self.lock = threading.Lock()
        self.root = root
        self.mode = mode
        self.stall_ms = stall_ms
        self.log = log
        self.last_request = ""

    def write_log(self, line):
        with self.lock:
            self.log.write(time.strftime("%H:%M:%S ") + line + "\n")
            self.log.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZarviPkgServer/1"

    def version_string(self):
        return self.server_version

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):
        self.state.write_log("%s %s" % (self.client_address[0], fmt % args))

    def log_request(self, code="-", size="-"):
        pass  # answer() logs one line of its own per request

    def do_HEAD(self):
        self.route(head=True)

    def do_GET(self):
        self.route(head=False)

    # -- helpers ------------------------------------------------------------------------------

    def answer(self, code, length, content_type="application/octet-stream", headers=(), note=""):
        self.send_response(code)
        if code != 204:
            self.send_header("Content-Length", str(length))
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.state.write_log("%s %s -> %d length %d%s" % (self.command, self.path, code, length, note))

    def small(self, code, text, headers=()):
        body = text.encode("utf-8")
        if code == 204:
            body = b""
        self.answer(code, len(body), "text/plain; charset=utf-8", headers)
        if not self.head and body:
            self.wfile.write(body)

    def send_pattern(self, send):
        """Sends the first `send` bytes of the generated body."""
        offset = 0
        while offset < send:
            n = min(CHUNK, send - offset)
            start = offset % PERIOD
            self.wfile.write(PATTERN[start:start + n])
            offset += n

    def cut_off(self):
        """Ends the connection after a short body, so the client sees it closed early."""
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(2)
        except OSError:
            pass

    # -- routes -------------------------------------------------------------------------------

    def route(self, head):
        self.head = head
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/")
        try:
            if path == PACKAGE_PATH:
                self.package()
            elif path == "/_mode":
                with self.state.lock:
                    mode = self.state.mode
                self.small(200, mode)
            elif parts[0] == "_mode" and len(parts) == 2:
                if parts[1] not in MODES:
                    self.small(400, "unknown mode %s; modes: %s" % (parts[1], " ".join(MODES)))
                    return
                with self.state.lock:
                    self.state.mode = parts[1]
                self.small(200, "ok")
            elif path == "/_last":
                with self.state.lock:
                    text = self.state.last_request
                self.small(200, text)
            elif parts[0] in ("redirect", "status", "size", "cut") and len(parts) == 2:
                number = int(parts[1]) if parts[1].isdigit() else -1
                getattr(self, "route_" + parts[0])(number)
            else:
                self.small(404, "not found")
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            self.close_connection = True

    def route_redirect(self, n):
        if n < 0:
            self.small(400, "bad redirect count")
            return
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_port
        target = "/redirect/%d" % (n - 1) if n > 1 else PACKAGE_PATH
        self.small(302, "see %s" % target, headers=[("Location", "http://%s%s" % (host, target))])

    def route_status(self, code):
        if not 200 <= code <= 599:
            self.small(400, "status must be 200..599")
            return
        self.small(code, "status %d" % code)

    def route_size(self, size):
        if not 0 <= size <= MAX_SIZE:
            self.small(400, "bad size")
            return
        self.answer(200, size)
        if not self.head:
            self.send_pattern(size)

    def route_cut(self, size):
        if not 0 <= size <= MAX_SIZE:
            self.small(400, "bad size")
            return
        self.answer(200, size, note=" (cut to %d)" % (size // 2))
        if not self.head:
            self.send_pattern(size // 2)
        self.cut_off()

    def package(self):
        with self.state.lock:
            mode = self.state.mode
            stall_ms = self.state.stall_ms
            self.state.last_request = self.requestline + "\r\n" + str(self.headers)
        if mode in ("404", "500"):
            self.small(int(mode), "package unavailable (mode %s)" % mode)
            return
        name = MODES[mode]
        try:
            with open(os.path.join(self.state.root, name), "rb") as f:
                data = f.read()
        except OSError as e:
            self.small(404, "missing %s" % name)
            self.state.write_log("cannot read %s: %s" % (name, e))
            return
        if mode == "stall":
            time.sleep(stall_ms / 1000.0)
        self.answer(200, len(data), note=" (mode %s)" % mode)
        if self.head:
            return
        if mode == "cut":
            self.wfile.write(data[:len(data) // 2])
            self.cut_off()
        elif mode == "trickle":
            piece = max(1, -(-len(data) // TRICKLE_PIECES))
            for at in range(0, len(data), piece):
                self.wfile.write(data[at:at + piece])
                time.sleep(TRICKLE_SECONDS / TRICKLE_PIECES)
        else:
            self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--root", required=True, help="folder holding setup_new.exe and its variants")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    ap.add_argument("--port-file", help="file that receives the port once the server listens")
    ap.add_argument("--mode", default="good", choices=list(MODES))
    ap.add_argument("--stall-ms", type=int, default=5000, help="wait of the stall mode")
    ap.add_argument("--log", help="log file (appended); default stderr")
    args = ap.parse_args()

    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(os.path.abspath(args.root), args.mode, args.stall_ms, log)
    port = server.server_port
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    server.state.write_log("listening on 127.0.0.1:%d, root %s, mode %s" % (port, args.root, args.mode))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
