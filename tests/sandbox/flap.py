"""Byte-level helpers of the sandbox: FLAP frames, SNAC headers, TLVs, strings.

Written for the sandbox server and its Python client only; standard library
only. OSCAR fields are big-endian; the ICQ meta blocks are little-endian.
"""

import struct

FLAP_MARKER = 0x2A
FLAP_HEADER_SIZE = 6
SNAC_HEADER_SIZE = 10

CH_LOGIN = 1
CH_SNAC = 2
CH_ERROR = 3
CH_CLOSE = 4
CH_KEEPALIVE = 5

PROTOCOL_VERSION = b"\x00\x00\x00\x01"

# XOR table of the login password, applied to byte i with table[i % 16].
ROAST_TABLE = bytes.fromhex("F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C")


class ProtocolError(Exception):
    """Malformed input from a peer; the connection that sent it is dropped."""


# --- integers ---------------------------------------------------------------

def u8(v):
    return struct.pack(">B", v & 0xFF)


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def u16le(v):
    return struct.pack("<H", v & 0xFFFF)


def u32le(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# --- strings ----------------------------------------------------------------

def str8(b):
    """Byte-counted string; longer than 255 bytes is a caller error."""
    if len(b) > 255:
        raise ValueError("byte-counted string longer than 255 bytes")
    return u8(len(b)) + b


def str16(b):
    return u16(len(b)) + b


def zstr_le(b):
    """Zero-terminated string of the meta blocks: LE length with the terminator."""
    return u16le(len(b) + 1) + b + b"\x00"


def uin_str(uin):
    return str8(str(uin).encode("ascii"))


# --- TLVs -------------------------------------------------------------------

def tlv(t, value):
    if len(value) > 0xFFFF:
        raise ValueError("TLV value longer than 65535 bytes")
    return u16(t) + u16(len(value)) + value


def tlv16(t, v):
    return tlv(t, u16(v))


def tlv32(t, v):
    return tlv(t, u32(v))


def parse_tlvs(data):
    """All TLVs of a block as a list of (type, value); raises on a cut TLV."""
    out = []
    pos = 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise ProtocolError("cut TLV header")
        t, n = struct.unpack_from(">HH", data, pos)
        pos += 4
        if pos + n > len(data):
            raise ProtocolError("TLV 0x%04X longer than its block" % t)
        out.append((t, data[pos:pos + n]))
        pos += n
    return out


def tlv_map(data):
    """First value of each TLV type."""
    m = {}
    for t, v in parse_tlvs(data):
        m.setdefault(t, v)
    return m


# --- password ---------------------------------------------------------------

def roast(password):
    return bytes(b ^ ROAST_TABLE[i % len(ROAST_TABLE)] for i, b in enumerate(password))


# --- FLAP and SNAC ----------------------------------------------------------

def flap(channel, seq, data):
    if len(data) > 0xFFFF:
        raise ValueError("FLAP data longer than 65535 bytes")
    return struct.pack(">BBHH", FLAP_MARKER, channel & 0xFF, seq & 0xFFFF, len(data)) + data


def snac(family, subtype, body=b"", flags=0, reqid=0):
    return struct.pack(">HHHI", family, subtype, flags, reqid & 0xFFFFFFFF) + body


def parse_snac(data):
    """(family, subtype, flags, reqid, body) of a channel-2 frame's data."""
    if len(data) < SNAC_HEADER_SIZE:
        raise ProtocolError("SNAC shorter than its header")
    family, subtype, flags, reqid = struct.unpack_from(">HHHI", data, 0)
    return family, subtype, flags, reqid, data[SNAC_HEADER_SIZE:]


class Frame:
    __slots__ = ("channel", "seq", "data", "raw")

    def __init__(self, channel, seq, data, raw):
        self.channel = channel
        self.seq = seq
        self.data = data
        self.raw = raw

    def snac(self):
        return parse_snac(self.data)

    def __repr__(self):
        return "Frame(ch=%d seq=%d %s)" % (self.channel, self.seq, self.data.hex())


def recv_exact(sock, n):
    """n bytes from the socket, or None when the peer closed first."""
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def read_frame(sock):
    """The next FLAP frame, None on a clean end of stream.

    A wrong marker or a stream cut inside a frame raises ProtocolError.
    """
    head = recv_exact(sock, FLAP_HEADER_SIZE)
    if head is None:
        return None
    marker, channel, seq, length = struct.unpack(">BBHH", head)
    if marker != FLAP_MARKER:
        raise ProtocolError("bad FLAP marker 0x%02X" % marker)
    data = recv_exact(sock, length) if length else b""
    if data is None:
        raise ProtocolError("stream ended inside a FLAP frame")
    return Frame(channel, seq, data, head + data)


class Reader:
    """Bounded cursor over received bytes; running past the end raises."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ProtocolError("read past the end of the data")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u16le(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32le(self):
        return struct.unpack("<I", self.take(4))[0]

    def str8(self):
        return self.take(self.u8())

    def str16(self):
        return self.take(self.u16())

    def zstr_le(self):
        n = self.u16le()
        if n == 0:
            return b""
        b = self.take(n)
        return b[:-1]

    def tlv(self):
        t = self.u16()
        return t, self.take(self.u16())

    def rest(self):
        return self.take(self.remaining())


def parse_uin(text):
    """A UIN from its decimal text (bytes or str); ProtocolError when not one."""
    if isinstance(text, bytes):
        try:
            text = text.decode("ascii")
        except UnicodeDecodeError:
            raise ProtocolError("UIN text is not ASCII")
    if not text or len(text) > 10 or any(c not in "0123456789" for c in text):
        raise ProtocolError("UIN text %r is not a number" % text)
    v = int(text)
    if v > 0xFFFFFFFF:
        raise ProtocolError("UIN out of range")
    return v
