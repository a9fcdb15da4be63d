"""HTTP gateway for the sandbox: carries a client's FLAP stream inside HTTP/1.0 requests.

A client that cannot open TCP connections to the ICQ servers talks HTTP to
this gateway, usually through a plain HTTP proxy:

    GET  /hello                     opens a gateway session; the body is a hello
                                    reply packet: session id, host and port to use
    GET  /monitor?sid=ID            held open until the session has server data,
                                    then answered with the queued gateway packets
                                    (an idle monitor gets an empty body after a while)
    POST /data?sid=ID&seq=N         a body of gateway packets from the client

Gateway packet, all BE: length of the rest (2), version 0x0443 (2), type (2),
then 8 bytes, then the payload; in the hello reply the session id follows
the type after 6 bytes. Types: 2 hello reply (session id 16 bytes,
word-counted host, port LE), 3 open a server connection (word-counted host,
port BE), 5 FLAP bytes either way, 7 the gateway could not connect.

Request lines may carry absolute URIs (as a proxy receives them) or plain
paths (as a proxy forwards them). Heads, bodies and the session count are
bounded; a malformed request gets 400 and its connection is closed. Server
connections go to loopback addresses only. Standard library only.
"""

import os
import select
import socket
import struct
import sys
import threading
import time
import traceback
from urllib.parse import parse_qs, urlsplit

GATEWAY_VERSION = 0x0443
T_HELLO_REPLY = 2
T_LOGIN = 3
T_DATA = 5
T_FAILURE = 7

MAX_HEAD = 8192             # request line and headers
MAX_BODY = 65535            # a client never posts more than one 16-bit gateway packet and a head
MAX_RESPONSE_BODY = 60000   # the client holds at most 65535 bytes of head and body
MAX_PACKET_DATA = 8192 - 12  # the client refuses gateway packets longer than 8192
MAX_SESSIONS = 64
SESSION_LIFETIME = 300.0    # seconds without a request before a session is dropped
MAX_RECORDED_POSTS = 1000  # per session, for tests
MONITOR_IDLE = 30.0         # an idle monitor is answered empty after this long
REQUEST_TIMEOUT = 10.0      # time to send a whole request

STATUS_TEXT = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
               503: "Service Unavailable"}


class BadRequest(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


def gateway_packet(ptype, payload, middle=b"\x00\x00\x00\x00\x00\x00\x00\x01"):
    """Length of the rest, version, type, the 8 bytes between type and payload, payload."""
    body = struct.pack(">HH", GATEWAY_VERSION, ptype) + middle + payload
    return struct.pack(">H", len(body)) + body


def hello_reply(sid, host, port):
    """Type 2: 6 bytes after the type, then the session id, the host (word-counted), the port LE."""
    host = host.encode("ascii")
    payload = sid + struct.pack(">H", len(host)) + host + struct.pack("<H", port)
    return gateway_packet(T_HELLO_REPLY, payload, middle=bytes(6))


def split_packets(body):
    """[(type, payload)] of a POST body; BadRequest when a packet is cut or too short."""
    out, pos = [], 0
    while pos < len(body):
        if pos + 2 > len(body):
            raise BadRequest(400, "cut gateway packet length")
        n, = struct.unpack_from(">H", body, pos)
        if n < 12 or pos + 2 + n > len(body):
            raise BadRequest(400, "gateway packet of %d bytes in %d" % (n, len(body) - pos - 2))
        version, ptype = struct.unpack_from(">HH", body, pos + 2)
        out.append((version, ptype, body[pos + 14:pos + 2 + n]))
        pos += 2 + n
    return out


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return socket.inet_aton(host)[0] == 127 and host.count(".") == 3
    except OSError:
        return False


def _closed_by_peer(sock):
    """True once the client has closed a connection it sends nothing more on."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


class GatewaySession:
    def __init__(self, sid):
        self.sid = sid
        self.queue = []             # gateway packets waiting for a monitor
        self.upstream = None        # socket to the server the client asked for
        self.seqs = []              # the seq= values of the posts, in order
        self.posts = []             # (seq, [(type, payload)]) of the posts, for tests
        self.events = []            # what happened, for tests: ("connect", host, port), ...
        self.last_used = time.monotonic()


class HttpGateway:
    def __init__(self, host="127.0.0.1", port=0, public_host=None, monitor_idle=MONITOR_IDLE,
                 max_sessions=MAX_SESSIONS, verbose=False, anomaly=None):
        self.bind = (host, port)
        self.public_host = public_host      # host text in hello replies; default host:port
        self.monitor_idle = monitor_idle
        self.max_sessions = max_sessions
        self.verbose = verbose
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.sessions = {}          # hex sid -> GatewaySession
        self.anomalies = []
        self.anomaly_lock = threading.Lock()
        self._anomaly_hook = anomaly
        self.stopping = threading.Event()
        self.listener = None
        self.thread = None

    # --- lifecycle -------------------------------------------------------------

    def start(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(self.bind)
        s.listen(64)
        s.settimeout(0.2)
        self.listener = s
        if self.public_host is None:
            self.public_host = "%s:%d" % (self.bind[0], self.port)
        self.thread = threading.Thread(target=self._accept_loop, name="gateway", daemon=True)
        self.thread.start()
        return self

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def stop(self):
        self.stopping.set()
        with self.changed:
            self.changed.notify_all()
            sessions = list(self.sessions.values())
            self.sessions.clear()
        for s in sessions:
            self._close_upstream(s)
        if self.thread is not None:
            self.thread.join(2)
        if self.listener is not None:
            self.listener.close()

    def session(self, sid_hex):
        with self.lock:
            return self.sessions.get(sid_hex)

    def record(self):
        """What every open session saw: [{sid, events, posts: [[seq, [[type, hex]...]]...]}]."""
        with self.lock:
            return [{"sid": sid, "events": [list(e) for e in s.events],
                     "posts": [[seq, [[t, p.hex()] for t, p in pkts]] for seq, pkts in s.posts]}
                    for sid, s in self.sessions.items()]

    def log(self, msg):
        if self.verbose:
            sys.stderr.write("gateway: %s\n" % msg)

    def anomaly(self, msg):
        self.log("anomaly: " + msg)
        with self.anomaly_lock:
            if len(self.anomalies) < 1000:
                self.anomalies.append(msg)
        if self._anomaly_hook is not None:
            self._anomaly_hook("gateway: " + msg)

    # --- HTTP ------------------------------------------------------------------

    def _accept_loop(self):
        while not self.stopping.is_set():
            try:
                sock, addr = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(sock,), daemon=True,
                             name="gateway-%s:%d" % addr).start()

    def _serve(self, sock):
        try:
            sock.settimeout(REQUEST_TIMEOUT)
            try:
                method, path, query, body = self._read_request(sock)
                status, reply = self._route(sock, method, path, query, body)
            except BadRequest as e:
                self.anomaly("%d: %s" % (e.status, e))
                status, reply = e.status, b""
            if reply is not None:
                self._respond(sock, status, reply)
        except (OSError, socket.timeout) as e:
            self.log("connection dropped: %s" % e)
        except Exception:
            self.anomaly("internal error: " + traceback.format_exc().replace("\n", " | "))
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _read_request(self, sock):
        data = b""
        while b"\r\n\r\n" not in data:
            if len(data) > MAX_HEAD:
                raise BadRequest(400, "request head over %d bytes" % MAX_HEAD)
            chunk = sock.recv(4096)
            if not chunk:
                raise BadRequest(400, "request cut inside its head")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        if len(head) > MAX_HEAD:
            raise BadRequest(400, "request head over %d bytes" % MAX_HEAD)
        lines = head.split(b"\r\n")
        parts = lines[0].split(b" ")
        if len(parts) != 3 or parts[2] not in (b"HTTP/1.0", b"HTTP/1.1"):
            raise BadRequest(400, "bad request line %r" % lines[0][:100])
        method, target = parts[0].decode("ascii", "replace"), parts[1].decode("ascii", "replace")
        if method not in ("GET", "POST"):
            raise BadRequest(405, "method %r" % method[:20])
        if target.startswith("http://"):
            url = urlsplit(target)
            path, query = url.path or "/", url.query
        elif target.startswith("/"):
            path, _, query = target.partition("?")
        else:
            raise BadRequest(400, "request target %r" % target[:100])
        headers = {}
        for line in lines[1:]:
            name, sep, value = line.partition(b":")
            if not sep or not name or name != name.strip():
                raise BadRequest(400, "bad header line %r" % line[:100])
            headers[name.decode("ascii", "replace").lower()] = value.strip().decode("latin-1")
        if "transfer-encoding" in headers:
            raise BadRequest(400, "transfer-encoding is not supported")
        length = headers.get("content-length", "0")
        if not length.isdigit() or len(length) > 10:
            raise BadRequest(400, "content-length %r" % length[:20])
        length = int(length)
        if length > MAX_BODY:
            raise BadRequest(400, "body of %d bytes" % length)
        while len(body) < length:
            chunk = sock.recv(min(65536, length - len(body)))
            if not chunk:
                raise BadRequest(400, "body cut at %d of %d bytes" % (len(body), length))
            body += chunk
        if len(body) > length:
            raise BadRequest(400, "bytes after the body")
        return method, path, parse_qs(query, keep_blank_values=True), body

    def _respond(self, sock, status, body):
        head = ("HTTP/1.0 %d %s\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n"
                % (status, STATUS_TEXT[status], len(body)))
        sock.sendall(head.encode("ascii") + body)

    def _route(self, sock, method, path, query, body):
        if path == "/hello":
            if method != "GET":
                raise BadRequest(405, "hello wants GET")
            return 200, self._hello()
        if path not in ("/monitor", "/data"):
            raise BadRequest(404, "no such path %r" % path[:100])
        sid = query.get("sid", [""])[0]
        with self.lock:
            session = self.sessions.get(sid)
            if session is not None:
                session.last_used = time.monotonic()
        if session is None:
            raise BadRequest(404, "unknown session %r" % sid[:40])
        if path == "/monitor":
            if method != "GET":
                raise BadRequest(405, "monitor wants GET")
            return 200, self._monitor(session, sock)
        if method != "POST":
            raise BadRequest(405, "data wants POST")
        seq = query.get("seq", [""])[0]
        if not seq.isdigit() or len(seq) > 5:
            raise BadRequest(400, "seq %r" % seq[:20])
        self._data(session, int(seq), split_packets(body))
        return 200, b""

    # --- gateway sessions ----------------------------------------------------------

    def _hello(self):
        now = time.monotonic()
        with self.lock:
            for k in [k for k, s in self.sessions.items() if now - s.last_used > SESSION_LIFETIME]:
                self._close_upstream(self.sessions.pop(k))
            if len(self.sessions) >= self.max_sessions:
                raise BadRequest(503, "%d sessions already" % len(self.sessions))
            sid = os.urandom(16)
            self.sessions[sid.hex()] = GatewaySession(sid)
        self.log("hello: session %s" % sid.hex())
        return hello_reply(sid, self.public_host, self.port)

    def _monitor(self, session, sock):
        """The queued packets, or None when the client gave up waiting: what it left queued
        goes to its next monitor."""
        deadline = time.monotonic() + self.monitor_idle
        with self.changed:
            while not session.queue and not self.stopping.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    return b""
                self.changed.wait(min(left, 0.1))
                if _closed_by_peer(sock):
                    return None
            out = b""
            while session.queue and len(out) + len(session.queue[0]) <= MAX_RESPONSE_BODY:
                out += session.queue.pop(0)
            return out

    def _queue(self, session, packet):
        with self.changed:
            session.queue.append(packet)
            self.changed.notify_all()

    def _data(self, session, seq, packets):
        with self.lock:
            expected = (session.seqs[-1] + 1) & 0xFFFF if session.seqs else 1
            if seq != expected:
                self.anomaly("session %s: post seq %d, expected %d" % (session.sid.hex(), seq,
                                                                      expected))
            session.seqs.append(seq)
            if len(session.posts) < MAX_RECORDED_POSTS:
                session.posts.append((seq, [(ptype, payload) for _, ptype, payload in packets]))
        for version, ptype, payload in packets:
            if version != GATEWAY_VERSION:
                self.anomaly("gateway packet version 0x%04X" % version)
            if ptype == T_LOGIN:
                self._open(session, payload)
            elif ptype == T_DATA:
                up = session.upstream
                if up is None:
                    self.anomaly("session %s: data before a connection" % session.sid.hex())
                    continue
                try:
                    up.sendall(payload)
                except OSError as e:
                    self.log("upstream send: %s" % e)
            else:
                self.anomaly("gateway packet type %d from a client" % ptype)

    def _open(self, session, payload):
        if len(payload) < 2:
            raise BadRequest(400, "login payload of %d bytes" % len(payload))
        n, = struct.unpack_from(">H", payload, 0)
        if len(payload) != 2 + n + 2:
            raise BadRequest(400, "login payload of %d bytes for a %d-byte host" % (len(payload), n))
        host = payload[2:2 + n].decode("latin-1")
        port, = struct.unpack_from(">H", payload, 2 + n)
        self._close_upstream(session)
        with self.lock:
            session.events.append(("connect", host, port))
        if not is_loopback(host):
            self.log("refusing %s:%d: not a loopback address" % (host, port))
            self._failed(session, host, port, "refused")
            return
        try:
            up = socket.create_connection((host, port), 5)
        except OSError as e:
            self.log("cannot reach %s:%d: %s" % (host, port, e))
            self._failed(session, host, port)
            return
        up.settimeout(None)
        session.upstream = up
        threading.Thread(target=self._pump, args=(session, up), daemon=True,
                         name="gateway-up-%d" % port).start()

    def _failed(self, session, host, port, why="failed"):
        with self.lock:
            session.events.append((why, host, port))
        self._queue(session, gateway_packet(T_FAILURE, b""))

    def _pump(self, session, up):
        """Server bytes to type-5 packets for the monitor."""
        try:
            while True:
                chunk = up.recv(MAX_PACKET_DATA)
                if not chunk:
                    break
                self._queue(session, gateway_packet(T_DATA, chunk))
        except OSError:
            pass
        with self.lock:
            session.events.append(("closed",))

    def _close_upstream(self, session):
        up, session.upstream = session.upstream, None
        if up is not None:
            try:
                up.close()
            except OSError:
                pass


if __name__ == "__main__":
    raise SystemExit("start it with oscar_sandbox.py --gateway")
