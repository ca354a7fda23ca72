#!/usr/bin/python3
"""Local package server for the tests and the demo: serves the stand-in player package and the
faults that the download tests need, on 127.0.0.1 only. Runs until it is killed.

  pkgserver.py --root DIR [--port N] [--port-file F] [--mode M] [--stall-ms MS] [--log F]
               [--cert-dir DIR] [--tls-port N] [--proxy-port N]

--root holds setup_new.exe and its variants setup_unsigned.exe, setup_foreign.exe,
setup_altered.exe, setup_old.exe and setup_noversion.exe (the build writes them to <build>/stand-in/). --port 0 (the default) picks a
free port; --port-file receives the port once the server listens. With --cert-dir (the folder
scripts/make-test-certs fills) the same routes are also served over TLS on --tls-port (0, the
default, picks a free one; GET /_tls-port names it) with server.pem, a certificate of the test
CA for 127.0.0.1 and localhost. A forward proxy listens on --proxy-port (0, the default, picks a
free one; GET /_proxy-port names it): it takes absolute http URLs and CONNECT for https, and
reaches 127.0.0.1, localhost and every name under .invalid (mapped to 127.0.0.1), nothing else.

  GET /down/setup_new.exe  the package of the current mode:
        good      setup_new.exe               unsigned  setup_unsigned.exe
        foreign   setup_foreign.exe           altered   setup_altered.exe
        old       setup_old.exe (1.0.0.0)     noversion setup_noversion.exe (no version record)
        404, 500  that status, a short body
        cut       Content-Length of the whole package, half the body, then the connection closes;
                  every time, and without offering ranges
        stall     setup_new.exe after waiting --stall-ms (default 5000) before the first byte
        trickle   setup_new.exe in small pieces spread over about 3 seconds
        silent    reads the request and answers nothing, holding the connection; over TLS not
                  even the handshake is answered
        stop-once the first request gets half the body, then silence with the connection held;
                  later ones are served, ranges honoured
        cut-once  the first request gets half the body, then the connection closes; later ones
                  are served, ranges honoured
        range-200 the first request is cut as in cut-once; later ones get the whole body with 200
                  even when they ask for a range, paced over about a second
        retry-after       the first request gets 503 with Retry-After: 1; later ones are served
        retry-after-long  503 with Retry-After: 3600, every time
        badcert   as good, but the TLS port presents a self-signed certificate that no trusted
                  CA issued (rogue.pem)
        overrun   the first request is cut as in cut-once; a later one that asks for a range
                  gets a chunked 206 whose body runs 4096 bytes past its Content-Range; one
                  without a range gets the whole body
      Outside cut, every whole answer offers ranges (Accept-Ranges: bytes, an ETag and a
      Last-Modified), and a Range of the form bytes=N- is answered with 206 and Content-Range
      unless an If-Range names another version. A held connection is let go when the mode
      changes, or after two minutes.
  GET /_mode/<name>        sets the mode, answers "ok" (400 for an unknown mode); clears the
                           statistics and what the "-once" modes remember
  GET /_mode               the current mode
  GET /_last               request line and headers of the last /down/ request
  GET /_stats              one line per path asked for since the mode was last set:
                           "<path> <requests> <bytes of package or pattern bodies sent>"; paths
                           asked for over TLS count as "tls:<path>", TLS connections as "tls"
  GET /_tls-port           the TLS port, "0" without one
  GET /redirect/<n>        a chain of exactly n redirects (302, absolute Location) ending at
                           /down/setup_new.exe: /redirect/<n> leads to /redirect/<n-1> while
                           n > 1; /redirect/1 and /redirect/0 lead to /down/setup_new.exe
  GET /to-tls/<path>       302 to https://127.0.0.1:<TLS port>/<path>
  GET /to-plain/<path>     302 to http://127.0.0.1:<port>/<path>
  GET /status/<code>       that status (200..599) with a short body
  GET /size/<bytes>        200 with exactly that many bytes: byte i is i % 251, streamed
  GET /cut/<bytes>         announces <bytes> of the same pattern, sends half, then closes
  GET /endless             200, chunked, the same pattern without end (until the client goes)
  GET /pac/<port>          an auto-config script: PROXY 127.0.0.1:<port> for names under
                           .invalid, DIRECT for the rest
  GET /_proxy/<mode>       the proxy's mode: open (the default), basic (407 asking for Basic),
                           ntlm (407 asking for NTLM and Negotiate, whatever comes back)
  GET /_proxy-port         the proxy's port

The proxy counts in /_stats as "proxy:<absolute URL>" and "proxy:connect/<host:port>"; a 407 it
gave as "proxy:407", and a request that carried Proxy-Authorization as "proxy:auth/<scheme>".
Requests in absolute form (as a client behind a proxy may send them) are served as their path.

Every answer is HTTP/1.1 with Content-Length and Content-Type application/octet-stream (text/plain
for the short control and status answers). One log line per request goes to stderr or --log.
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import re
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse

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
    "silent": "setup_new.exe",
    "stop-once": "setup_new.exe",
    "cut-once": "setup_new.exe",
    "range-200": "setup_new.exe",
    "retry-after": "setup_new.exe",
    "retry-after-long": "setup_new.exe",
    "badcert": "setup_new.exe",
    "overrun": "setup_new.exe",
    "old": "setup_old.exe",
    "noversion": "setup_noversion.exe",
}
PROXY_MODES = ("open", "basic", "ntlm")
CHUNK = 1 << 20
PERIOD = 251
# Byte i of every generated body is i % 251; any slice of it is a slice of this buffer.
PATTERN = memoryview(bytes(i % PERIOD for i in range(PERIOD)) * (CHUNK // PERIOD + 2))
TRICKLE_PIECES = 60
TRICKLE_SECONDS = 3.0
PACED_PIECES = 20
PACED_SECONDS = 1.0
HOLD_SECONDS = 120
MAX_SIZE = 1 << 40
RANGE_RE = re.compile(r"^bytes=(\d+)-$")


class State:
    def __init__(self, root, mode, stall_ms, log):
        self.lock = threading.Lock()
        self.root = root
        self.mode = mode
        self.stall_ms = stall_ms
        self.log = log
        self.last_request = ""
        self.port = 0
        self.tls_port = 0
        self.proxy_port = 0
        self.proxy_mode = "open"
        self.stats = {}
        self.first_served = False  # the "-once" modes have had their first request
        self.release = threading.Event()  # set to let held connections go

    def write_log(self, line):
        with self.lock:
            self.log.write(time.strftime("%H:%M:%S ") + line + "\n")
            self.log.flush()

    def count(self, path, requests=0, sent=0):
        with self.lock:
            entry = self.stats.setdefault(path, [0, 0])
            entry[0] += requests
            entry[1] += sent

    def set_mode(self, mode):
        with self.lock:
            self.mode = mode
            self.stats = {}
            self.first_served = False
            self.proxy_mode = "open"
            released, self.release = self.release, threading.Event()
        released.set()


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
        self.state.write_log("%s %s%s -> %d length %d%s" % (self.command, self.path, self.server.scheme_note, code,
                                                             length, note))

    def small(self, code, text, headers=()):
        body = text.encode("utf-8")
        if code == 204:
            body = b""
        self.answer(code, len(body), "text/plain; charset=utf-8", headers)
        if not self.head and body:
            self.wfile.write(body)

    def send_body(self, data):
        """Sends bytes of a body and counts them for /_stats."""
        self.wfile.write(data)
        self.state.count(self.stat_path, sent=len(data))

    def send_pattern(self, send):
        """Sends the first `send` bytes of the generated body."""
        offset = 0
        while offset < send:
            n = min(CHUNK, send - offset)
            start = offset % PERIOD
            self.send_body(PATTERN[start:start + n])
            offset += n

    def cut_off(self):
        """Ends the connection after a short body, so the client sees it closed early."""
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(2)
        except OSError:
            pass

    def hold(self):
        """Keeps the connection open and silent until the mode changes (or a long time passed)."""
        with self.state.lock:
            release = self.state.release
        try:
            self.wfile.flush()
        except OSError:
            pass
        release.wait(HOLD_SECONDS)
        self.close_connection = True

    # -- routes -------------------------------------------------------------------------------

    def route(self, head):
        self.head = head
        # The absolute form, which every server must take (RFC 9112, 3.2.2).
        if "://" in self.path.split("?", 1)[0]:
            target = urllib.parse.urlsplit(self.path)
            self.path = (target.path or "/") + ("?" + target.query if target.query else "")
        path = self.path.split("?", 1)[0]
        self.stat_path = self.server.stat_prefix + path
        # Every TLS answer closes its connection, so that each download makes its own handshake
        # with the certificate of the mode in force (WinHTTP keeps idle connections for reuse).
        if self.server.scheme == "https":
            self.close_connection = True
        parts = path.strip("/").split("/")
        try:
            if not path.startswith("/_"):
                self.state.count(self.stat_path, requests=1)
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
                self.state.set_mode(parts[1])
                self.small(200, "ok")
            elif path == "/_last":
                with self.state.lock:
                    text = self.state.last_request
                self.small(200, text)
            elif path == "/_stats":
                with self.state.lock:
                    lines = ["%s %d %d\n" % (p, n, b) for p, (n, b) in sorted(self.state.stats.items())]
                self.small(200, "".join(lines))
            elif path == "/_tls-port":
                self.small(200, str(self.state.tls_port))
            elif path == "/_proxy-port":
                self.small(200, str(self.state.proxy_port))
            elif parts[0] == "_proxy" and len(parts) == 2:
                if parts[1] not in PROXY_MODES:
                    self.small(400, "unknown proxy mode %s" % parts[1])
                    return
                with self.state.lock:
                    self.state.proxy_mode = parts[1]
                self.small(200, "ok")
            elif path == "/endless":
                self.route_endless()
            elif parts[0] == "pac" and len(parts) == 2 and parts[1].isdigit():
                script = ("function FindProxyForURL(url, host) {\n"
                          "  if (shExpMatch(host, \"*.invalid\")) return \"PROXY 127.0.0.1:%s\";\n"
                          "  return \"DIRECT\";\n}\n" % parts[1])
                body = script.encode()
                self.answer(200, len(body), "application/x-ns-proxy-autoconfig")
                if not self.head:
                    self.wfile.write(body)
            elif parts[0] in ("to-tls", "to-plain") and len(parts) > 1:
                self.route_switch(parts[0] == "to-tls", "/" + "/".join(parts[1:]))
            elif parts[0] in ("redirect", "status", "size", "cut") and len(parts) == 2:
                number = int(parts[1]) if parts[1].isdigit() else -1
                getattr(self, "route_" + parts[0])(number)
            else:
                self.small(404, "not found")
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
            self.close_connection = True

    def route_redirect(self, n):
        if n < 0:
            self.small(400, "bad redirect count")
            return
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_port
        target = "/redirect/%d" % (n - 1) if n > 1 else PACKAGE_PATH
        self.small(302, "see %s" % target, headers=[("Location", "%s://%s%s" % (self.server.scheme, host, target))])

    def route_switch(self, to_tls, target):
        port = self.state.tls_port if to_tls else self.state.port
        if not port:
            self.small(404, "no TLS port")
            return
        location = "%s://127.0.0.1:%d%s" % ("https" if to_tls else "http", port, target)
        self.small(302, "see %s" % location, headers=[("Location", location)])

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

    def send_chunk(self, data):
        self.wfile.write(b"%x\r\n" % len(data) + bytes(data) + b"\r\n")
        self.state.count(self.stat_path, sent=len(data))

    def chunked_head(self, code, headers=(), note=""):
        self.send_response(code)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.state.write_log("%s %s -> %d chunked%s" % (self.command, self.path, code, note))

    def route_endless(self):
        self.chunked_head(200, note=" (endless)")
        if self.head:
            return
        self.close_connection = True
        sent = 0
        while sent < MAX_SIZE:
            start = sent % PERIOD
            self.send_chunk(PATTERN[start:start + CHUNK])
            sent += CHUNK

    def requested_start(self, etag, modified):
        """The N of a "Range: bytes=N-" that may be honoured, else None."""
        match = RANGE_RE.match(self.headers.get("Range", "").strip())
        if not match:
            return None
        condition = self.headers.get("If-Range")
        if condition is not None and condition.strip() not in (etag, modified):
            return None
        return int(match.group(1))

    def package(self):
        with self.state.lock:
            mode = self.state.mode
            stall_ms = self.state.stall_ms
            self.state.last_request = self.requestline + "\r\n" + str(self.headers)
            first = not self.state.first_served
            self.state.first_served = True
        if mode in ("404", "500"):
            self.small(int(mode), "package unavailable (mode %s)" % mode)
            return
        if mode == "silent":
            self.state.write_log("%s %s -> nothing (mode silent)" % (self.command, self.path))
            self.hold()
            return
        if mode == "retry-after-long" or (mode == "retry-after" and first):
            seconds = 3600 if mode == "retry-after-long" else 1
            self.small(503, "busy, come back later", headers=[("Retry-After", str(seconds))])
            return
        name = MODES[mode]
        path = os.path.join(self.state.root, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
            mtime = os.path.getmtime(path)
        except OSError as e:
            self.small(404, "missing %s" % name)
            self.state.write_log("cannot read %s: %s" % (name, e))
            return
        etag = '"%s"' % hashlib.sha256(data).hexdigest()[:16]
        modified = email.utils.formatdate(mtime, usegmt=True)
        ranges = [] if mode == "cut" else [("Accept-Ranges", "bytes"), ("ETag", etag), ("Last-Modified", modified)]
        if mode == "stall":
            time.sleep(stall_ms / 1000.0)
        start = None
        if mode not in ("cut", "range-200") and not first:
            start = self.requested_start(etag, modified)
        if mode == "overrun" and start is not None and start < len(data):
            headers = ranges + [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))]
            self.chunked_head(206, headers, " (mode overrun, from %d)" % start)
            if not self.head:
                self.close_connection = True
                self.send_chunk(data[start:])
                self.send_chunk(PATTERN[:4096])
                self.wfile.write(b"0\r\n\r\n")
            return
        if start is not None and start < len(data):
            headers = ranges + [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))]
            self.answer(206, len(data) - start, headers=headers, note=" (mode %s, from %d)" % (mode, start))
            if not self.head:
                self.send_body(data[start:])
            return
        self.answer(200, len(data), headers=ranges, note=" (mode %s)" % mode)
        if self.head:
            return
        if mode == "cut" or (mode in ("cut-once", "range-200", "overrun") and first):
            self.send_body(data[:len(data) // 2])
            self.cut_off()
        elif mode == "stop-once" and first:
            self.send_body(data[:len(data) // 2])
            self.hold()
        elif mode == "trickle":
            self.paced(data, TRICKLE_PIECES, TRICKLE_SECONDS)
        elif mode == "range-200":
            self.paced(data, PACED_PIECES, PACED_SECONDS)
        else:
            self.send_body(data)

    def paced(self, data, pieces, seconds):
        piece = max(1, -(-len(data) // pieces))
        for at in range(0, len(data), piece):
            self.send_body(data[at:at + piece])
            self.wfile.flush()
            time.sleep(seconds / pieces)


def proxy_target(host):
    """127.0.0.1 for the hosts the proxy reaches, else None."""
    host = host.lower().rstrip(".")
    if host in ("127.0.0.1", "localhost") or host.endswith(".invalid"):
        return "127.0.0.1"
    return None


def split_host_port(text, default_port):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        return text, default_port
    return host, int(port)


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """A forward proxy: absolute http URLs are fetched from their server and relayed as they
    come; CONNECT opens a tunnel. Each answer closes its connection."""
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        self.server.state.write_log("proxy %s" % (fmt % args))

    def log_request(self, code="-", size="-"):
        pass

    def refuse(self, code, text, headers=()):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "text/plain")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True
        self.server.state.write_log("proxy %s %s -> %d" % (self.command, self.path, code))

    def admitted(self):
        """False after answering 407 when the mode asks for credentials."""
        state = self.server.state
        auth = self.headers.get("Proxy-Authorization")
        if auth:
            state.count("proxy:auth/%s" % auth.split(" ", 1)[0], requests=1)
        with state.lock:
            mode = state.proxy_mode
        if mode == "open":
            return True
        state.count("proxy:407", requests=1)
        challenge = [("Proxy-Authenticate", 'Basic realm="zarvi test proxy"')] if mode == "basic" else [
            ("Proxy-Authenticate", "Negotiate"), ("Proxy-Authenticate", "NTLM")]
        # An NTLM handshake lives on one connection: keep it open for the next round.
        self.send_response(407)
        self.send_header("Content-Length", "0")
        for name, value in challenge:
            self.send_header(name, value)
        self.end_headers()
        self.server.state.write_log("proxy %s %s -> 407 (%s)" % (self.command, self.path, mode))
        return False

    def relay(self, a, b):
        """Copies bytes both ways between two sockets until either side closes."""
        socks = [a, b]
        while True:
            ready, _, _ = select.select(socks, [], [], HOLD_SECONDS)
            if not ready:
                return
            for s in ready:
                try:
                    data = s.recv(CHUNK)
                except OSError:
                    return
                if not data:
                    return
                (b if s is a else a).sendall(data)

    def do_CONNECT(self):
        host, port = split_host_port(self.path, 443)
        self.server.state.count("proxy:connect/%s:%d" % (host, port), requests=1)
        if not self.admitted():
            return
        target = proxy_target(host)
        if not target:
            self.refuse(502, "not reachable from this proxy")
            return
        try:
            upstream = socket.create_connection((target, port), timeout=5)
        except OSError:
            self.refuse(502, "cannot connect")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        try:
            upstream.settimeout(None)
            self.relay(self.connection, upstream)
        finally:
            upstream.close()

    def forward(self):
        url = urllib.parse.urlsplit(self.path)
        self.server.state.count("proxy:" + self.path, requests=1)
        if not self.admitted():
            return
        target = proxy_target(url.hostname or "") if url.scheme == "http" else None
        if not target:
            self.refuse(502, "not reachable from this proxy")
            return
        try:
            upstream = socket.create_connection((target, url.port or 80), timeout=5)
        except OSError:
            self.refuse(502, "cannot connect")
            return
        self.close_connection = True
        try:
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            lines = ["%s %s HTTP/1.1" % (self.command, path)]
            for name, value in self.headers.items():
                if name.lower() not in ("proxy-connection", "proxy-authorization", "connection", "keep-alive"):
                    lines.append("%s: %s" % (name, value))
            lines.append("Connection: close")
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            upstream.settimeout(None)
            self.server.state.write_log("proxy %s %s -> relayed" % (self.command, self.path))
            while True:
                data = upstream.recv(CHUNK)
                if not data:
                    break
                self.wfile.write(data)
        except OSError:
            pass
        finally:
            upstream.close()

    do_GET = forward
    do_HEAD = forward


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    scheme = "http"
    scheme_note = ""
    stat_prefix = ""


class TlsServer(Server):
    """The same routes over TLS. The handshake runs on the request's own thread, so that a client
    that never completes it holds up nobody else."""
    scheme = "https"
    scheme_note = " (tls)"
    stat_prefix = "tls:"

    def __init__(self, address, handler, cert_dir):
        super().__init__(address, handler)
        self.contexts = {}
        for name in ("server", "rogue"):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(cert_dir, name + ".pem"), os.path.join(cert_dir, name + ".key"))
            self.contexts[name] = ctx

    def finish_request(self, request, client_address):
        self.state.count("tls", requests=1)
        with self.state.lock:
            mode = self.state.mode
            release = self.state.release
        if mode == "silent":
            release.wait(HOLD_SECONDS)
            return
        request.settimeout(HOLD_SECONDS)
        try:
            tls = self.contexts["rogue" if mode == "badcert" else "server"].wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.state.write_log("TLS handshake failed: %s" % e)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--root", required=True, help="folder holding setup_new.exe and its variants")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    ap.add_argument("--port-file", help="file that receives the port once the server listens")
    ap.add_argument("--mode", default="good", choices=list(MODES))
    ap.add_argument("--stall-ms", type=int, default=5000, help="wait of the stall mode")
    ap.add_argument("--log", help="log file (appended); default stderr")
    ap.add_argument("--cert-dir", help="folder with server.pem/.key and rogue.pem/.key: serve TLS too")
    ap.add_argument("--tls-port", type=int, default=0, help="TLS port on 127.0.0.1; 0 picks a free one")
    ap.add_argument("--proxy-port", type=int, default=0, help="forward proxy's port on 127.0.0.1; 0 picks one")
    args = ap.parse_args()

    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    state = State(os.path.abspath(args.root), args.mode, args.stall_ms, log)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = state
    state.port = server.server_port
    servers = [server]
    if args.cert_dir:
        tls = TlsServer(("127.0.0.1", args.tls_port), Handler, args.cert_dir)
        tls.state = state
        state.tls_port = tls.server_port
        servers.append(tls)
        threading.Thread(target=tls.serve_forever, daemon=True).start()
    proxy = Server(("127.0.0.1", args.proxy_port), ProxyHandler)
    proxy.state = state
    state.proxy_port = proxy.server_port
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % state.port)
        os.replace(tmp, args.port_file)
    state.write_log("listening on 127.0.0.1:%d (TLS %d, proxy %d), root %s, mode %s" % (
        state.port, state.tls_port, state.proxy_port, args.root, args.mode))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
