"""Shared pieces of the sandbox's own tests: an in-process server, a control
client and a raw FLAP peer that writes and reads bytes with struct only."""

import os
import socket
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from oscar_client import OscarClient  # noqa: E402
from oscar_sandbox import Sandbox  # noqa: E402

ACCOUNTS = {1001: b"pass1", 1002: b"secret2", 1003: b"third3"}

# The password XOR table, written out here on its own.
TABLE = bytes([0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
               0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C])


def h(text):
    """Bytes of a hex text that may contain spaces."""
    return bytes.fromhex(text.replace(" ", ""))


def be16(v):
    return struct.pack(">H", v)


def tlv_list(data):
    """[(type, value)] of a TLV block; asserts it is well formed."""
    out, pos = [], 0
    while pos < len(data):
        t, n = struct.unpack_from(">HH", data, pos)
        out.append((t, data[pos + 4:pos + 4 + n]))
        pos += 4 + n
    assert pos == len(data), "TLV block overruns"
    return out


class Raw:
    """A FLAP peer on a plain socket."""

    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout)
        self.seq = 100

    def close(self):
        self.sock.close()

    def send(self, channel, data):
        self.sock.sendall(struct.pack(">BBHH", 0x2A, channel, self.seq, len(data)) + data)
        self.seq += 1

    def send_snac(self, family, subtype, body=b"", reqid=0):
        self.send(2, struct.pack(">HHHI", family, subtype, 0, reqid) + body)

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return buf

    def recv(self):
        """(channel, data) of the next frame, or None at the end of the stream."""
        head = self._exact(6)
        if head is None:
            return None
        marker, channel, _, length = struct.unpack(">BBHH", head)
        assert marker == 0x2A, "bad marker from the server"
        data = self._exact(length)
        assert data is not None, "stream cut inside a frame"
        return channel, data

    def recv_raw(self):
        head = self._exact(6)
        length = struct.unpack(">H", head[4:6])[0]
        return head + self._exact(length)

    def recv_snac(self):
        """(family, subtype, flags, reqid, body) of the next frame, which must be a SNAC."""
        frame = self.recv()
        assert frame is not None, "connection closed"
        channel, data = frame
        assert channel == 2, "channel %d frame: %s" % (channel, data.hex())
        family, subtype, flags, reqid = struct.unpack(">HHHI", data[:10])
        return family, subtype, flags, reqid, data[10:]

    def expect_snac(self, family, subtype):
        """Skip other SNACs until family/subtype arrives; returns its body."""
        while True:
            f, s, _, _, body = self.recv_snac()
            if (f, s) == (family, subtype):
                return body

    def closed_within(self, seconds):
        """True when the server closes (or resets) the connection within the time."""
        self.sock.settimeout(seconds)
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


def login_data(uin, roasted):
    """A channel-1 password login with TLVs 1 and 2 only."""
    uin_text = str(uin).encode()
    return (h("00000001") + be16(1) + be16(len(uin_text)) + uin_text
            + be16(2) + be16(len(roasted)) + roasted)


def roast_here(password):
    return bytes(b ^ TABLE[i % 16] for i, b in enumerate(password))


FAMILY_VERSIONS = h("0001 0003 0013 0002 0002 0001 0003 0001 0015 0001"
                    "0004 0001 0006 0001 0009 0001 000A 0001 000B 0001")
DC_BLOCK = h("0A000002 00001F90 04 0008 11223344 00000050 00000003"
             "000000000000000000000000 0000")


def run_login_sequence(test, raw, contacts=b"", status=0, dc=DC_BLOCK, motd=False):
    """Drive the sequence from the client side, checking each server step."""
    f, s, _, _, body = raw.recv_snac()
    test.assertEqual((f, s), (1, 3))
    test.assertEqual(body, h("0001 0002 0003 0004 0006 0009 000A 000B 0013 0015"))
    raw.send_snac(1, 0x17, FAMILY_VERSIONS)
    f, s, _, _, body = raw.recv_snac()
    test.assertEqual((f, s, body), (1, 0x18, FAMILY_VERSIONS))
    if motd:
        f, s, _, _, body = raw.recv_snac()
        test.assertEqual((f, s), (1, 0x13))
    raw.send_snac(1, 6)
    f, s, _, _, body = raw.recv_snac()
    test.assertEqual((f, s), (1, 7))       # no 1/0x13 in between unless asked for
    test.assertEqual(struct.unpack(">H", body[:2])[0], 5)
    raw.send_snac(1, 8, h("0001 0002 0003 0004 0005"))
    raw.send_snac(4, 2, h("00000000 0003 1F40 03E7 03E7 00000000"))
    raw.send_snac(1, 0x0E)
    raw.send_snac(2, 2)
    raw.send_snac(3, 2)
    raw.send_snac(4, 4)
    raw.send_snac(9, 2)
    replies = [raw.recv_snac() for _ in range(5)]
    test.assertEqual([(r[0], r[1]) for r in replies],
                     [(1, 0x0F), (2, 3), (3, 3), (4, 5), (9, 3)])
    test.assertEqual(replies[4][4], h("0001 0002 00A0 0002 0002 00A0"))
    raw.send_snac(2, 4, h("0005 0010 094613494C7F11D18222444553540000"))
    if contacts:
        raw.send_snac(3, 4, contacts)
    raw.send_snac(9, 7)
    raw.send_snac(1, 0x11, h("00000000"))
    raw.send_snac(1, 0x1E, h("0006 0004") + struct.pack(">I", status) + h("0008 0002 0000")
                  + be16(0x0C) + be16(len(dc)) + dc)
    raw.send_snac(1, 2)


def str8(text):
    return bytes([len(text)]) + text


def skip_user_info(body):
    """(uin text, {tlv type: value}, TLV types in order, rest) of a user block."""
    n = body[0]
    uin = body[1:1 + n]
    pos = 1 + n + 2
    count = struct.unpack(">H", body[pos:pos + 2])[0]
    pos += 2
    tlvs, order = {}, []
    for _ in range(count):
        t, length = struct.unpack(">HH", body[pos:pos + 4])
        tlvs[t] = body[pos + 4:pos + 4 + length]
        order.append(t)
        pos += 4 + length
    return uin, tlvs, order, body[pos:]


class SandboxCase(unittest.TestCase):
    MOTD = False

    def setUp(self):
        self.sb = Sandbox(ACCOUNTS, motd=self.MOTD).start()
        self.addCleanup(self.sb.stop)
        self.ctl_sock = socket.create_connection(("127.0.0.1", self.sb.control_port), 10)
        self.ctl_file = self.ctl_sock.makefile("rw", encoding="utf-8", newline="\n")
        self.addCleanup(self.ctl_sock.close)
        self.addCleanup(self.ctl_file.close)
        self.assertEqual(self.ctl("TOKEN " + self.sb.token), "OK")

    def ctl(self, line):
        self.ctl_file.write(line + "\n")
        self.ctl_file.flush()
        return self.ctl_file.readline().rstrip("\n")

    def ok(self, line):
        reply = self.ctl(line)
        self.assertTrue(reply.startswith("OK"), "%s -> %s" % (line, reply))
        return reply[3:]

    def client(self, uin, contacts=(), status=0, wait_ready=True):
        c = OscarClient("127.0.0.1", self.sb.login_port, uin, ACCOUNTS[uin], contacts, status)
        c.login()
        self.addCleanup(c.close)
        if wait_ready:
            self.ok("WAIT_ONLINE %d timeout=5" % uin)
        return c

    def raw_login(self, uin, password=None):
        """Password login by hand; returns the channel-4 reply data."""
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        self.assertEqual(raw.recv(), (1, h("00000001")))
        raw.send(1, login_data(uin, roast_here(password if password is not None
                                               else ACCOUNTS[uin])))
        channel, data = raw.recv()
        self.assertEqual(channel, 4)
        return data

    def raw_session(self, uin):
        """A session connection after the cookie login (1/3 not read yet)."""
        tlvs = dict(tlv_list(self.raw_login(uin)))
        raw = Raw(self.sb.session_port)
        self.addCleanup(raw.close)
        self.assertEqual(raw.recv(), (1, h("00000001")))
        raw.send(1, h("00000001") + be16(6) + be16(len(tlvs[6])) + tlvs[6])
        return raw

    def ready_raw(self, uin):
        """A raw session that has gone through the whole login sequence."""
        raw = self.raw_session(uin)
        run_login_sequence(self, raw)
        self.ok("WAIT_ONLINE %d timeout=5" % uin)
        return raw

    def wait_until(self, cond, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if cond():
                return True
            time.sleep(0.02)
        return cond()
