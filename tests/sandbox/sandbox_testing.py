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


class SandboxCase(unittest.TestCase):
    MOTD = False

    def setUp(self):
        self.sb = Sandbox(ACCOUNTS, motd=self.MOTD).start()
        self.addCleanup(self.sb.stop)
        self.ctl_sock = socket.create_connection(("127.0.0.1", self.sb.control_port), 10)
        self.ctl_file = self.ctl_sock.makefile("rw", encoding="utf-8", newline="\n")
        self.addCleanup(self.ctl_sock.close)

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

    def wait_until(self, cond, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if cond():
                return True
            time.sleep(0.02)
        return cond()
