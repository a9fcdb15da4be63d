#!/usr/bin/env python3
"""Sandbox OSCAR server: a test double for the ICQ client, not a production server.

A login server, a session server and a control port on 127.0.0.1. The
login server checks UIN and roasted password against an account file and
redirects to the session server with a cookie; the session server walks
the client through the SNAC login sequence, relays channel-1/2/4
messages, sends presence notices and answers the offline-message meta
requests. Tests script everything else through the control port (see
README.md and control.py).

Standard library only. Every connection runs on its own reader thread and
sends through its own writer thread, so a client that stops reading never
blocks the rest. Malformed input drops the connection that sent it.
"""

import argparse
import hmac
import os
import random
import secrets
import selectors
import signal
import socket
import sys
import threading
import time
import traceback

import server_packets as P
from connection import DRAIN_TIMEOUT, Connection, Session
from dc_presence import DC_ORDERS, DEFAULT_DC_ORDER
from flap import (CH_CLOSE, CH_LOGIN, CH_SNAC, PROTOCOL_VERSION, ProtocolError, flap, parse_snac,
                  parse_tlvs, parse_uin, read_frame, roast, tlv, tlv_map)
from session_handlers import SessionHandlers

HOST = "127.0.0.1"
LOGIN_TIMEOUT = 30.0         # seconds a fresh connection may take to log in
COOKIE_LIFETIME = 120.0
MAX_ANOMALIES = 1000
CONTROL_HELLO_TIMEOUT = 10.0  # seconds a control connection may take to present the token

# Login TLVs that a well-behaved client puts into its password login.
EXPECTED_LOGIN_TLVS = (0x0001, 0x0002, 0x0003, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A,
                       0x0014, 0x000F, 0x000E)

LOGIN_MODES = ("normal", "badpass", "toooften", "unknown", "malformed", "nocookie", "noport",
               "zeroport", "prefix8e", "silent", "nohello", "drop", "raw")


def load_accounts(path):
    """{uin: password bytes} from a file of `UIN PASSWORD` lines; # starts a comment."""
    accounts = {}
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip(b"\r\n")
            if not line.strip() or line.lstrip().startswith(b"#"):
                continue
            parts = line.split(None, 1)
            if len(parts) != 2:
                raise ValueError("%s:%d: expected `UIN PASSWORD`" % (path, number))
            try:
                uin = parse_uin(parts[0])
            except ProtocolError:
                raise ValueError("%s:%d: %r is not a UIN" % (path, number, parts[0]))
            accounts[uin] = parts[1].strip()
    return accounts


class Sandbox(SessionHandlers):
    LOGIN_MODES = LOGIN_MODES

    def __init__(self, accounts=None, motd=False, verbose=False,
                 login_port=0, session_port=0, control_port=0, dc_order=DEFAULT_DC_ORDER,
                 token=None):
        self.accounts = dict(accounts or {})
        self.dc_order = dc_order    # TLVs 0x0C / 0x0A in presence notices (dc_presence.py)
        self.motd = motd
        self.verbose = verbose
        self.requested_ports = (login_port, session_port, control_port)
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.sessions = {}          # uin -> Session (negotiating or ready)
        self.cookies = {}           # cookie -> (uin, expiry)
        self.frames = {}            # uin -> [(index, conn kind, raw bytes)]
        self.frame_counts = {}      # uin -> frames recorded so far, cleared or not
        self.offline_store = {}     # uin -> [(sender, when, type, flags, text)]
        self.login_mode = ("normal", {}, None)
        self.ignored = set()        # (family, subtype) the session server does not answer
        self.anomalies = []
        self.stopping = threading.Event()
        self.listeners = {}
        self.threads = []
        self.control = None
        # Every control connection must first send "TOKEN <token>": the port is on
        # 127.0.0.1, where any local user could otherwise read and inject frames.
        self.token = token or secrets.token_hex(16)

    # --- lifecycle -----------------------------------------------------------

    def start(self):
        import control  # the control port's command set
        self.control = control.Control(self)
        for kind, port in zip(("login", "session", "control"), self.requested_ports):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((HOST, port))
            s.listen(64)
            s.setblocking(False)
            self.listeners[kind] = s
        t = threading.Thread(target=self._accept_loop, name="accept", daemon=True)
        t.start()
        self.threads.append(t)
        return self

    @property
    def login_port(self):
        return self.listeners["login"].getsockname()[1]

    @property
    def session_port(self):
        return self.listeners["session"].getsockname()[1]

    @property
    def control_port(self):
        return self.listeners["control"].getsockname()[1]

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(2)
        for s in self.listeners.values():
            s.close()
        with self.lock:
            sessions = list(self.sessions.values())
        for s in sessions:
            s.conn.abort()

    def _accept_loop(self):
        handlers = {"login": self._serve_login, "session": self._serve_session,
                    "control": self._serve_control}
        sel = selectors.DefaultSelector()
        for kind, s in self.listeners.items():
            sel.register(s, selectors.EVENT_READ, kind)
        while not self.stopping.is_set():
            for key, _ in sel.select(0.2):
                try:
                    sock, addr = key.fileobj.accept()
                except OSError:
                    continue
                sock.setblocking(True)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=self._guard, args=(handlers[key.data], sock, addr),
                                 name="%s-%s:%d" % (key.data, addr[0], addr[1]),
                                 daemon=True).start()
        sel.close()

    def _guard(self, handler, sock, addr):
        try:
            handler(sock, addr)
        except Exception:
            self.anomaly("internal error in %s: %s" % (handler.__name__,
                                                       traceback.format_exc().replace("\n", " | ")))
            try:
                sock.close()
            except OSError:
                pass

    # --- bookkeeping -----------------------------------------------------------

    def log(self, msg):
        if self.verbose:
            sys.stderr.write("sandbox: %s\n" % msg)
            sys.stderr.flush()

    def anomaly(self, msg):
        """Something a client did that a real server would frown upon; tests can read them."""
        self.log("anomaly: " + msg)
        with self.lock:
            if len(self.anomalies) < MAX_ANOMALIES:
                self.anomalies.append(msg)

    def record(self, uin, kind, raw):
        with self.lock:
            n = self.frame_counts.get(uin, 0)
            self.frames.setdefault(uin, []).append((n, kind, raw))
            self.frame_counts[uin] = n + 1
            self.changed.notify_all()

    def take_login_mode(self):
        with self.lock:
            mode, params, remaining = self.login_mode
            if remaining is not None:
                remaining -= 1
                self.login_mode = ("normal", {}, None) if remaining <= 0 else (mode, params, remaining)
            return mode, params

    # --- login server ------------------------------------------------------------

    def _serve_login(self, sock, addr):
        mode, params = self.take_login_mode()
        name = "login %s:%d" % addr
        sock.settimeout(LOGIN_TIMEOUT)
        seq = random.randint(0, 0xFFFF)

        def send(channel, data):
            nonlocal seq
            sock.sendall(flap(channel, seq, data))
            seq = (seq + 1) & 0xFFFF

        try:
            if mode == "nohello":
                self._drain(sock, None, "login", 120.0)
                return
            send(CH_LOGIN, P.hello())
            frame = read_frame(sock)
            if frame is None:
                return
            if mode == "raw" and self._is_cookie_login(frame):
                # A server redirecting to itself meets the client's cookie login
                # on the next connection and answers it the same way.
                uin, uin_text = None, b"(cookie login)"
            else:
                uin, uin_text = self._check_password_login(frame, name)
            if uin is not None:
                self.record(uin, "login", frame.raw)
            if uin_text is None:
                return                      # not a login at all: dropped
            if mode == "drop":
                return
            if mode == "silent":
                self._drain(sock, uin, "login", 120.0)
                return
            reply = self._login_reply(mode, params, uin, uin_text, frame)
            self.log("%s: uin %s, mode %s" % (name, uin_text.decode("latin-1"), mode))
            if params.get("delay"):
                time.sleep(params["delay"])
            sock.sendall(flap(CH_CLOSE, seq, reply) + params.get("after", b""))
            seq = (seq + 1) & 0xFFFF
            sock.shutdown(socket.SHUT_WR)
            self._drain(sock, uin, "login", DRAIN_TIMEOUT)
        except (ProtocolError, OSError) as e:
            self.log("%s: %s" % (name, e))
        finally:
            try:
                sock.close()
            except OSError:
                pass

    @staticmethod
    def _is_cookie_login(frame):
        if frame.channel != CH_LOGIN or frame.data[:4] != PROTOCOL_VERSION:
            return False
        try:
            tlvs = tlv_map(frame.data[4:])
        except ProtocolError:
            return False
        return 0x0006 in tlvs and 0x0001 not in tlvs

    def _check_password_login(self, frame, name):
        """(uin or None, uin text or None) of a password login frame."""
        if frame.channel != CH_LOGIN or frame.data[:4] != PROTOCOL_VERSION:
            self.anomaly("%s: first frame is not a channel-1 login: %s" % (name, frame.raw.hex()))
            return None, None
        try:
            tlvs = parse_tlvs(frame.data[4:])
        except ProtocolError as e:
            self.anomaly("%s: malformed login TLVs: %s" % (name, e))
            return None, None
        found = dict((t, v) for t, v in reversed(tlvs))
        if 0x0001 not in found or 0x0002 not in found:
            self.anomaly("%s: login without TLV 1 or 2: %s" % (name, frame.raw.hex()))
            return None, None
        order = [t for t, _ in tlvs]
        if order != list(EXPECTED_LOGIN_TLVS):
            self.anomaly("%s: login TLVs %s differ from %s" % (
                name, ",".join("%X" % t for t in order),
                ",".join("%X" % t for t in EXPECTED_LOGIN_TLVS)))
        try:
            uin = parse_uin(found[0x0001])
        except ProtocolError:
            uin = None
        return uin, found[0x0001]

    def _login_reply(self, mode, params, uin, uin_text, frame):
        found = tlv_map(frame.data[4:])
        if mode == "raw":
            return params.get("data", b"")
        if mode == "badpass":
            return P.login_bad_password(uin_text)
        if mode == "unknown":
            return P.login_bad_password(uin_text, P.LOGIN_ERR_UNKNOWN_UIN)
        if mode == "toooften":
            return P.login_too_often(uin_text)
        if uin is None or uin not in self.accounts:
            return P.login_bad_password(uin_text, P.LOGIN_ERR_UNKNOWN_UIN)
        if roast(found[0x0002]) != self.accounts[uin]:
            return P.login_bad_password(uin_text)
        cookie = os.urandom(256)
        with self.lock:
            now = time.time()
            for c in [c for c, (_, exp) in self.cookies.items() if exp < now]:
                del self.cookies[c]
            self.cookies[cookie] = (uin, now + COOKIE_LIFETIME)
        address = ("%s:%d" % (HOST, self.session_port)).encode()
        if mode == "malformed":
            return tlv(0x0005, address) + tlv(0x0006, cookie)
        if mode == "nocookie":
            return tlv(0x0001, uin_text) + tlv(0x0005, address)
        if mode == "noport":
            return P.login_ok(uin, HOST.encode(), cookie)
        if mode == "zeroport":
            return P.login_ok(uin, (HOST + ":0").encode(), cookie)
        return P.login_ok(uin, address, cookie, prefix8e=(mode == "prefix8e"))

    def _drain(self, sock, uin, kind, timeout):
        """Read (and record) until the peer closes or the time is up."""
        deadline = time.time() + timeout
        while not self.stopping.is_set():
            left = deadline - time.time()
            if left <= 0:
                return
            sock.settimeout(min(left, 0.5))
            try:
                frame = read_frame(sock)
            except socket.timeout:
                continue
            except (ProtocolError, OSError):
                return
            if frame is None:
                return
            if uin is not None:
                self.record(uin, kind, frame.raw)

    # --- session server ------------------------------------------------------------

    def _serve_session(self, sock, addr):
        name = "session %s:%d" % addr
        conn = Connection(sock, name, self)
        session = None
        try:
            sock.settimeout(LOGIN_TIMEOUT)
            conn.send_flap(CH_LOGIN, P.hello())
            frame = read_frame(sock)
            if frame is None:
                return
            session = self._cookie_login(frame, conn, name, addr)
            if session is None:
                conn.send_flap(CH_CLOSE, b"")
                conn.close_gracefully()
                self._drain(sock, None, "session", DRAIN_TIMEOUT)
                return
            sock.settimeout(None)
            session.send(P.families())
            while True:
                frame = read_frame(sock)
                if frame is None:
                    break
                self.record(session.uin, "session", frame.raw)
                if conn.closing:
                    continue
                if not self._session_frame(session, frame):
                    break
        except (ProtocolError, OSError, socket.timeout) as e:
            self.log("%s: dropped: %s" % (name, e))
            if isinstance(e, ProtocolError):
                self.anomaly("%s: %s" % (name, e))
        finally:
            if session is not None:
                self._session_gone(session)
            conn.finish()

    def _cookie_login(self, frame, conn, name, addr):
        if frame.channel != CH_LOGIN or frame.data[:4] != PROTOCOL_VERSION:
            self.anomaly("%s: first frame is not a channel-1 cookie login: %s"
                         % (name, frame.raw.hex()))
            return None
        cookie = tlv_map(frame.data[4:]).get(0x0006)
        with self.lock:
            entry = self.cookies.pop(cookie, None) if cookie is not None else None
            if entry is None or entry[1] < time.time():
                self.anomaly("%s: cookie login with an unknown cookie" % name)
                return None
            uin = entry[0]
            old = self.sessions.get(uin)
            if old is not None:
                old.conn.send_flap(CH_CLOSE, P.session_closed_elsewhere())
                old.conn.close_gracefully()
                self._session_gone(old)
            session = Session(uin, conn, socket.inet_aton(addr[0]))
            conn.name = "session %d" % uin
            self.sessions[uin] = session
            self.changed.notify_all()
        self.record(uin, "session", frame.raw)
        self.log("%s: uin %d signing on" % (name, uin))
        return session

    def _session_gone(self, session):
        with self.lock:
            if session.state == "gone":
                return
            was_ready = session.state == "ready"
            session.state = "gone"
            if self.sessions.get(session.uin) is session:
                del self.sessions[session.uin]
            for viewer in sorted(session.shown_to):
                w = self.sessions.get(viewer)
                if w is not None and w.state == "ready":
                    w.send(P.presence_offline(session.uin))
            session.shown_to.clear()
            for other in self.sessions.values():
                other.shown_to.discard(session.uin)
            self.changed.notify_all()
        self.log("session %d: gone (was %s)" % (session.uin, "ready" if was_ready else "signing on"))

    def _session_frame(self, s, frame):
        """Handle one frame of a session; False ends the session."""
        if frame.channel == CH_LOGIN:
            if frame.data:
                self.anomaly("session %d: channel-1 frame with data after login" % s.uin)
                return True
            self.log("session %d: signed off" % s.uin)
            return False
        if frame.channel == CH_CLOSE:
            self.log("session %d: closed by the client" % s.uin)
            return False
        if frame.channel != CH_SNAC:
            if frame.channel != 5:
                self.anomaly("session %d: frame on channel %d" % (s.uin, frame.channel))
            return True
        family, subtype, flags, reqid, body = parse_snac(frame.data)
        with self.lock:
            if (family, subtype) in self.ignored:
                return True
            handler = self.SNAC_HANDLERS.get((family, subtype))
            if handler is None:
                self.anomaly("session %d: unhandled SNAC %X/%X" % (s.uin, family, subtype))
                return True
            handler(self, s, reqid, body)
        return True

    # --- control port ----------------------------------------------------------------

    def _token_ok(self, line):
        parts = line.split()
        return (len(parts) == 2 and parts[0].upper() == b"TOKEN"
                and hmac.compare_digest(parts[1], self.token.encode()))

    def _serve_control(self, sock, addr):
        f = sock.makefile("rwb", buffering=0)
        try:
            sock.settimeout(CONTROL_HELLO_TIMEOUT)
            hello = f.readline(256)
            sock.settimeout(None)
            if not self._token_ok(hello):
                f.write(b"ERR token\n")
                return
            f.write(b"OK\n")
            while not self.stopping.is_set():
                line = f.readline(1 << 20)
                if not line:
                    return
                if not line.endswith(b"\n"):
                    f.write(b"ERR line too long\n")
                    return
                reply = self.control.execute(line.decode("utf-8", "replace"))
                f.write(reply.replace("\n", " ").encode("utf-8") + b"\n")
                if reply == "OK bye":
                    self.stopping.set()
                    return
        except OSError:
            pass
        finally:
            f.close()
            sock.close()


def start_gateway(sandbox, port=0):
    """The HTTP gateway in front of this sandbox; its anomalies join the sandbox's."""
    from http_gateway import HttpGateway
    sandbox.gateway = HttpGateway(HOST, port, verbose=sandbox.verbose,
                                  anomaly=sandbox.anomaly).start()
    return sandbox.gateway


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="oscar_sandbox.py",
        description="Sandbox OSCAR (ICQ) server for tests: a test double, not a production "
                    "server. Listens on 127.0.0.1 only and prints "
                    "'SANDBOX login=PORT session=PORT control=PORT token=HEX' once it is "
                    "ready; a control connection's first line must be 'TOKEN HEX'.")
    ap.add_argument("--accounts", metavar="FILE", help="account file: one `UIN PASSWORD` per line, # comments")
    ap.add_argument("--account", metavar="UIN:PASSWORD", action="append", default=[],
                    help="one more account (repeatable)")
    ap.add_argument("--login-port", type=int, default=0, help="login server port (0: a free one)")
    ap.add_argument("--session-port", type=int, default=0, help="session server port (0: a free one)")
    ap.add_argument("--control-port", type=int, default=0, help="control port (0: a free one)")
    ap.add_argument("--motd", action="store_true",
                    help="also send the message of the day (1/0x13) after 1/0x18, as older servers did")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="stop when standard input closes (for a parent process that may die)")
    ap.add_argument("--verbose", "-v", action="store_true", help="log events to standard error")
    ap.add_argument("--dc-order", choices=DC_ORDERS, default=DEFAULT_DC_ORDER,
                    help="direct-connection block and external address in presence notices: "
                         "0x0C then 0x0A, 0x0A then 0x0C, or 0x0C alone")
    ap.add_argument("--gateway", action="store_true",
                    help="also run the HTTP gateway (http_gateway.py); its port is appended to "
                         "the start line as gateway=PORT")
    ap.add_argument("--gateway-port", type=int, default=0, help="HTTP gateway port (0: a free one)")
    args = ap.parse_args(argv)

    accounts = {}
    try:
        if args.accounts:
            accounts.update(load_accounts(args.accounts))
        for a in args.account:
            uin, sep, pw = a.partition(":")
            if not sep:
                raise ValueError("--account wants UIN:PASSWORD, got %r" % a)
            accounts[parse_uin(uin)] = pw.encode("cp1251")
    except (OSError, ValueError, ProtocolError) as e:
        sys.stderr.write("oscar_sandbox: %s\n" % e)
        return 2

    sandbox = Sandbox(accounts, motd=args.motd, verbose=args.verbose,
                      login_port=args.login_port, session_port=args.session_port,
                      control_port=args.control_port, dc_order=args.dc_order)
    gateway = None
    try:
        sandbox.start()
        if args.gateway:
            gateway = start_gateway(sandbox, args.gateway_port)
    except OSError as e:
        sys.stderr.write("oscar_sandbox: cannot listen: %s\n" % e)
        return 2
    print("SANDBOX login=%d session=%d control=%d token=%s"
          % (sandbox.login_port, sandbox.session_port, sandbox.control_port, sandbox.token)
          + (" gateway=%d" % gateway.port if gateway else ""), flush=True)

    def on_signal(signum, frame):
        sandbox.stopping.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if args.exit_on_stdin_eof:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except (OSError, ValueError):
                pass
            sandbox.stopping.set()
        threading.Thread(target=watch_stdin, name="stdin", daemon=True).start()
    while not sandbox.stopping.wait(0.5):
        pass
    if gateway is not None:
        gateway.stop()
    sandbox.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
