"""A small ICQ (OSCAR) client in Python for the sandbox: the visitor console and tests.

It signs on through the login server (password login, redirect, cookie
login, the SNAC login sequence), sends channel-1 messages and turns what
the server sends into events on a queue. Standard library only.
"""

import queue
import random
import socket
import threading
import time

from flap import (CH_CLOSE, CH_LOGIN, CH_SNAC, PROTOCOL_VERSION, ProtocolError, Reader, flap,
                  parse_snac, parse_tlvs, read_frame, roast, snac, tlv, tlv16, tlv_map,
                  u16, u32, uin_str)

CLIENT_ID = b"ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85"
FAMILY_VERSIONS = ((0x0001, 3), (0x0013, 2), (0x0002, 1), (0x0003, 1), (0x0015, 1),
                   (0x0004, 1), (0x0006, 1), (0x0009, 1), (0x000A, 1), (0x000B, 1))
CAPS = bytes.fromhex("094613494C7F11D18222444553540000")


class LoginError(Exception):
    def __init__(self, kind, detail=""):
        Exception.__init__(self, "%s%s" % (kind, ": " + detail if detail else ""))
        self.kind = kind          # badpass, toooften, malformed, closed, timeout
        self.detail = detail


def login_frame_data(uin, password):
    """Data of the channel-1 password login."""
    return (PROTOCOL_VERSION + tlv(0x0001, str(uin).encode()) + tlv(0x0002, roast(password))
            + tlv(0x0003, CLIENT_ID) + tlv16(0x0016, 0x010A) + tlv16(0x0017, 0x0005)
            + tlv16(0x0018, 0x0025) + tlv16(0x0019, 0x0001) + tlv16(0x001A, 0x0E90)
            + tlv(0x0014, u32(0x55)) + tlv(0x000F, b"en") + tlv(0x000E, b"us"))


def status_body(status, dc_cookie=0, dc_port=0):
    """Status and the direct-connection block; the cookie goes least significant byte first."""
    dc = (bytes(4) + u32(dc_port) + b"\x04" + u16(8) + dc_cookie.to_bytes(4, "little")
          + u32(0x50) + u32(3) + bytes(12) + bytes(2))
    return tlv(0x0006, u32(status)) + tlv16(0x0008, 0) + tlv(0x000C, dc)


class OscarClient:
    def __init__(self, host, port, uin, password, contacts=(), status=0, timeout=10.0,
                 dc_cookie=0, dc_port=0):
        self.host = host
        self.port = port
        self.uin = uin
        self.password = password
        self.contacts = list(contacts)
        self.status = status
        self.dc_cookie = dc_cookie
        self.dc_port = dc_port
        self.timeout = timeout
        self.seq = random.randint(0, 0xFFFF)
        self.sock = None
        self.events = queue.Queue()
        self.send_lock = threading.Lock()
        self.reader = None
        self.login_reply = None      # TLVs of the login server's reply
        self.session_address = None
        self.saw_motd = False

    # --- sending ------------------------------------------------------------------

    def _send_to(self, sock, channel, data):
        with self.send_lock:
            frame = flap(channel, self.seq, data)
            self.seq = (self.seq + 1) & 0xFFFF
            sock.sendall(frame)

    def send_flap(self, channel, data):
        self._send_to(self.sock, channel, data)

    def send_snac(self, family, subtype, body=b"", reqid=0):
        self.send_flap(CH_SNAC, snac(family, subtype, body, reqid=reqid))

    def send_raw(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send_message(self, to, text, cookie=None, ack=False, store=True, charset=0):
        """Plain channel-1 message; text is bytes as they go on the wire, in charset."""
        if cookie is None:
            cookie = bytes(4) + random.getrandbits(32).to_bytes(4, "big")
        block = tlv(0x0501, b"\x01") + tlv(0x0101, u16(charset) + u16(0) + text)
        body = cookie + u16(1) + uin_str(to) + tlv(0x0002, block)
        if ack:
            body += tlv(0x0003, b"")
        if store:
            body += tlv(0x0006, b"")
        self.send_snac(0x0004, 0x0006, body)
        return cookie

    def add_contacts(self, uins):
        self.send_snac(0x0003, 0x0004, b"".join(uin_str(u) for u in uins))

    def set_status(self, status):
        self.status = status
        self.send_snac(0x0001, 0x001E, status_body(status, self.dc_cookie, self.dc_port))

    def meta_request(self, mtype, data=b"", mseq=2):
        chunk = self.uin.to_bytes(4, "little") + mtype.to_bytes(2, "little") \
            + mseq.to_bytes(2, "little") + data
        block = len(chunk).to_bytes(2, "little") + chunk
        self.send_snac(0x0015, 0x0002, tlv(0x0001, block), reqid=0x00010002)

    def sign_off(self):
        try:
            self.send_flap(CH_LOGIN, b"")
        except OSError:
            pass
        self.close()

    def close(self):
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        if self.reader is not None and self.reader is not threading.current_thread():
            self.reader.join(5)

    # --- login -----------------------------------------------------------------------

    def _expect(self, sock):
        try:
            frame = read_frame(sock)
        except socket.timeout:
            raise LoginError("timeout", "no answer from the server")
        if frame is None:
            raise LoginError("closed", "the server closed the connection")
        return frame

    def login(self):
        sock = socket.create_connection((self.host, self.port), self.timeout)
        try:
            hello = self._expect(sock)
            if hello.channel != CH_LOGIN or hello.data != PROTOCOL_VERSION:
                raise LoginError("malformed", "unexpected hello %s" % hello.raw.hex())
            self._send_to(sock, CH_LOGIN, login_frame_data(self.uin, self.password))
            reply = self._expect(sock)
            if reply.channel != CH_CLOSE:
                raise LoginError("malformed", "login reply on channel %d" % reply.channel)
            try:
                tlvs = parse_tlvs(reply.data)
            except ProtocolError as e:
                raise LoginError("malformed", str(e))
            self.login_reply = tlvs
            types = [t for t, _ in tlvs]
            if types and types[0] == 0x008E:
                tlvs = tlvs[1:]
                types = types[1:]
            if not types or types[0] != 0x0001:
                raise LoginError("malformed", "no TLV 1 first")
            if len(types) > 1 and types[1] == 0x0004:
                raise LoginError("badpass", tlv_map(reply.data).get(0x0008, b"").hex())
            if len(types) > 1 and types[1] == 0x0008:
                raise LoginError("toooften", tlvs[1][1].hex())
            if types[1:3] != [0x0005, 0x0006]:
                raise LoginError("malformed", "TLVs %s" % types)
            address, cookie = tlvs[1][1], tlvs[2][1]
            self._send_to(sock, CH_CLOSE, b"")
        finally:
            sock.close()
        host, sep, port = address.decode("latin-1").rpartition(":")
        if not sep or not port.isdigit() or int(port) == 0:
            raise LoginError("malformed", "session address %r" % address)
        self.session_address = (host, int(port))
        self.sock = socket.create_connection(self.session_address, self.timeout)
        hello = self._expect(self.sock)
        if hello.channel != CH_LOGIN or hello.data != PROTOCOL_VERSION:
            raise LoginError("malformed", "unexpected session hello %s" % hello.raw.hex())
        self.send_flap(CH_LOGIN, PROTOCOL_VERSION + tlv(0x0006, cookie))
        self._negotiate()
        self.sock.settimeout(None)
        self.reader = threading.Thread(target=self._read_loop, name="client-%d" % self.uin,
                                       daemon=True)
        self.reader.start()
        return self

    def _negotiate(self):
        rates_requested = False
        while True:
            frame = self._expect(self.sock)
            if frame.channel == CH_CLOSE:
                raise LoginError("closed", "session closed: %s" % frame.data.hex())
            if frame.channel != CH_SNAC:
                continue
            family, subtype, _, _, body = parse_snac(frame.data)
            key = (family, subtype)
            if key == (0x0001, 0x0003):
                self.send_snac(0x0001, 0x0017, b"".join(u16(f) + u16(v)
                                                        for f, v in FAMILY_VERSIONS))
            elif key in ((0x0001, 0x0018), (0x0001, 0x0013)):
                if key == (0x0001, 0x0013):
                    self.saw_motd = True
                if not rates_requested:
                    rates_requested = True
                    self.send_snac(0x0001, 0x0006)
            elif key == (0x0001, 0x0007):
                self.send_snac(0x0001, 0x0008, b"".join(u16(c) for c in self._rate_classes(body)))
                self.send_snac(0x0004, 0x0002, bytes(4) + u16(3) + u16(0x1F40) + u16(999)
                               + u16(999) + bytes(4))
                self.send_snac(0x0001, 0x000E)
                self.send_snac(0x0002, 0x0002)
                self.send_snac(0x0003, 0x0002)
                self.send_snac(0x0004, 0x0004)
                self.send_snac(0x0009, 0x0002)
            elif key == (0x0009, 0x0003):
                self.send_snac(0x0002, 0x0004, tlv(0x0005, CAPS))
                if self.contacts:
                    self.add_contacts(self.contacts)
                self.send_snac(0x0009, 0x0007)
                self.send_snac(0x0001, 0x0011, u32(0))
                self.send_snac(0x0001, 0x001E,
                               status_body(self.status, self.dc_cookie, self.dc_port))
                self.send_snac(0x0001, 0x0002)
                return
            else:
                self._dispatch(frame)

    @staticmethod
    def _rate_classes(body):
        r = Reader(body)
        ids = []
        for _ in range(r.u16()):
            ids.append(r.u16())
            r.take(33)
        return ids

    # --- receiving ----------------------------------------------------------------------

    def _read_loop(self):
        try:
            while True:
                frame = read_frame(self.sock)
                if frame is None:
                    break
                self._dispatch(frame)
        except (OSError, ProtocolError) as e:
            self.events.put({"kind": "error", "error": str(e)})
        self.events.put({"kind": "closed"})

    def _dispatch(self, frame):
        if frame.channel == CH_CLOSE:
            self.events.put({"kind": "server_close", "data": frame.data})
            return
        if frame.channel != CH_SNAC:
            self.events.put({"kind": "flap", "channel": frame.channel, "data": frame.data})
            return
        family, subtype, flags, reqid, body = parse_snac(frame.data)
        event = {"kind": "snac", "family": family, "subtype": subtype, "body": body,
                 "raw": frame.raw}
        try:
            if (family, subtype) == (0x0004, 0x0007):
                event.update(self._parse_message(body))
            elif (family, subtype) == (0x0003, 0x000B):
                r = Reader(body)
                uin = int(r.str8())
                r.u16()
                tlvs = {}
                for _ in range(r.u16()):
                    t, v = r.tlv()
                    tlvs[t] = v
                event.update(kind="online", uin=uin, tlvs=tlvs,
                             status=int.from_bytes(tlvs.get(0x0006, bytes(4)), "big"))
            elif (family, subtype) == (0x0003, 0x000C):
                event.update(kind="offline", uin=int(Reader(body).str8()))
        except (ProtocolError, ValueError) as e:
            event["parse_error"] = str(e)
        self.events.put(event)

    @staticmethod
    def _parse_message(body):
        r = Reader(body)
        cookie = r.take(8)
        channel = r.u16()
        sender = int(r.str8())
        r.u16()
        for _ in range(r.u16()):
            r.tlv()
        rest = tlv_map(r.rest())
        out = {"kind": "message", "cookie": cookie, "channel": channel, "from": sender}
        if channel == 1:
            frag = tlv_map(rest[0x0002])[0x0101]
            out.update(charset=int.from_bytes(frag[0:2], "big"), text=frag[4:])
        elif channel == 2:
            rdv = Reader(rest[0x0005])
            rdv.u16()
            rdv.take(24)
            ext = tlv_map(rdv.rest())[0x2711]
            er = Reader(ext, 45)
            out.update(msgtype=er.u8(), msgflags=er.u8())
            er.take(4)
            out.update(charset=0, text=er.zstr_le())
        elif channel == 4:
            br = Reader(rest[0x0005])
            br.u32le()
            out.update(msgtype=br.u8(), msgflags=br.u8(), charset=0, text=br.zstr_le())
        return out

    def next_event(self, match=None, timeout=5.0):
        """The next event for which match(event) holds; others are dropped. None on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                ev = self.events.get(timeout=left)
            except queue.Empty:
                return None
            if match is None or match(ev):
                return ev


def decode_text(text, charset, encoding="cp1251"):
    """Message bytes for display: charsets 0 and 3 are the local code page, 2 is UTF-16BE."""
    if charset in (0, 3):
        return text.decode(encoding, "replace")
    if charset == 2 and len(text) % 2 == 0:
        return text.decode("utf-16-be", "replace")
    return text.decode("utf-8", "replace")


def encode_text(text, charset, encoding="cp1251"):
    """Message bytes for a typed text: UTF-16BE for charset 2, else the local code page."""
    if charset == 2:
        return text.encode("utf-16-be")
    return text.encode(encoding, "replace")

