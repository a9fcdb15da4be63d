#!/usr/bin/env python3
"""A version-8 direct-connection peer: an ICQ client that connects to the
client under test, runs the handshake and exchanges scrambled messages.

Standard library only; it builds and checks every byte itself. Peer packets
travel behind a 16-bit little-endian length. Handshake packets are clear;
message packets (start byte 02) are scrambled with a keyed XOR and carry a
check word that lets the receiver tell a good unscrambling from a bad one.

    peer = Peer8("127.0.0.1", port, own_uin=1002, target_uin=1001, cookie=0x11223344)
    peer.handshake()
    peer.send_message(plain_message(seq=0xFFFE, text=b"hi"))
    reply = peer.receive()          # a dict of the unscrambled fields
"""

import argparse
import random
import socket
import struct
import sys

PROTOCOL_VERSION = 8
PEER_KEY_MULTIPLIER = 0x67657268
PEER_CHECK_TEXT = (
    b'As part of this software beta version Mirabilis is granting a limited access to the ICQ '
    b'network, servers, directories, listings, information and databases ("ICQ Services and '
    b'Information"). The ICQ Service and Information may databases ("ICQ Services and In')
assert len(PEER_CHECK_TEXT) == 256

MAX_PACKET = 8192           # the accepting side refuses longer length prefixes

# Commands of message packets.
CMD_MESSAGE = 0x07EE
CMD_ACK = 0x07DA
CMD_CANCEL = 0x07D0

# Type words (type in the low byte, flags in the high byte).
TYPE_PLAIN = 0x0001
TYPE_PLUGIN = 0x001A
TYPE_AWAY_REQUEST = 0x03E8   # away message request: type 0xE8, flags 0x03

START_MESSAGE = 0x02
START_INIT = 0xFF
START_INIT2 = 0x03

INIT_ACK = b"\x01\x00\x00\x00"

_MASK = 0xFFFFFFFF


class PeerError(Exception):
    pass


# --- scrambling ------------------------------------------------------------------

def _area(packet, version):
    """Offset where the scrambled area starts: the start byte stays clear above version 6."""
    return 1 if version > 6 else 0


def _pattern(p):
    return (p[4] << 24) | (p[6] << 16) | (p[4] << 8) | p[6]


def encrypt(packet, version=PROTOCOL_VERSION, rng=random):
    """The scrambled copy of a clear packet; rng.randint gives the random positions."""
    out = bytearray(packet)
    start = _area(out, version)
    p = memoryview(out)[start:]
    n = len(p)
    if n <= 10:
        raise PeerError("a scrambled area of %d bytes is too short" % n)
    m = 10 + rng.randint(0, 65534) % ((n - 10) if n < 255 else 245)
    x1 = p[m] ^ 0xFF
    x2 = rng.randint(0, 65534) % 220
    x3 = PEER_CHECK_TEXT[x2] ^ 0xFF
    check = ((m << 24) | (x1 << 16) | (x2 << 8) | x3) ^ _pattern(p)
    key = (n * PEER_KEY_MULTIPLIER + check) & _MASK
    i = 0
    while i < (n + 3) // 4:       # a byte offset against a word count: about a quarter
        word = struct.unpack_from("<I", p, i)[0]
        struct.pack_into("<I", p, i, word ^ ((key + PEER_CHECK_TEXT[i % 256]) & _MASK))
        i += 4
    struct.pack_into("<I", p, 0, check)
    p.release()
    return bytes(out)


def decrypt(packet, version=PROTOCOL_VERSION):
    """(unscrambled copy, True when the check word verifies)."""
    out = bytearray(packet)
    start = _area(out, version)
    p = memoryview(out)[start:]
    n = len(p)
    if n < 8:
        p.release()
        return bytes(out), False
    check = struct.unpack_from("<I", p, 0)[0]
    key = (n * PEER_KEY_MULTIPLIER + check) & _MASK
    i = 4
    while i < (n + 3) // 4:
        word = struct.unpack_from("<I", p, i)[0]
        struct.pack_into("<I", p, i, word ^ ((key + PEER_CHECK_TEXT[i % 256]) & _MASK))
        i += 4
    c = check ^ _pattern(p)
    m = c >> 24
    ok = 10 <= m < n and ((c >> 16) & 0xFF) == p[m] ^ 0xFF
    x2 = (c >> 8) & 0xFF
    if ok and x2 < 220 and (c & 0xFF) != PEER_CHECK_TEXT[x2] ^ 0xFF:
        ok = False
    p.release()
    return bytes(out), ok


# --- handshake packets -----------------------------------------------------------

def ip_bytes(dotted):
    """An IPv4 address in network order, as it goes on the wire."""
    return socket.inet_aton(dotted)


def init_packet(cookie, remote_uin, own_uin, own_port, ext_ip="127.0.0.1", int_ip="127.0.0.1",
                conn_type=4, version=PROTOCOL_VERSION, port_b=None):
    """The 0xFF init of 48 bytes. port_b (default own_port) is the second copy of the port."""
    return (bytes([START_INIT]) + struct.pack("<HH", version, 43)
            + struct.pack("<I", remote_uin) + b"\x00\x00"
            + struct.pack("<I", own_port) + struct.pack("<I", own_uin)
            + ip_bytes(ext_ip) + ip_bytes(int_ip) + bytes([conn_type])
            + struct.pack("<I", own_port if port_b is None else port_b)
            + struct.pack(">I", cookie)
            + b"\x50\x00\x00\x00" + b"\x03\x00\x00\x00" + b"\x00\x00\x00\x00")


def init2_packet(incoming):
    """The 0x03 second-stage init of 33 bytes; incoming: the other side opened the connection."""
    flag = b"\x01\x00\x04\x00"
    zero = b"\x00\x00\x00\x00"
    return (bytes([START_INIT2]) + b"\x0A\x00\x00\x00" + b"\x01\x00\x00\x00"
            + (b"\x01\x00\x00\x00" if incoming else zero) + zero + zero
            + (flag if incoming else zero) + zero + (zero if incoming else flag))


def parse_init(packet):
    """Fields of a 0xFF init (without its length prefix)."""
    if len(packet) < 48 or packet[0] != START_INIT:
        raise PeerError("not an init packet: %s" % packet.hex())
    version, rest = struct.unpack_from("<HH", packet, 1)
    return {
        "version": version, "rest": rest,
        "remote_uin": struct.unpack_from("<I", packet, 5)[0],
        "port": struct.unpack_from("<I", packet, 11)[0],
        "own_uin": struct.unpack_from("<I", packet, 15)[0],
        "ext_ip": socket.inet_ntoa(packet[19:23]),
        "int_ip": socket.inet_ntoa(packet[23:27]),
        "conn_type": packet[27],
        "port_b": struct.unpack_from("<I", packet, 28)[0],
        "cookie": struct.unpack_from(">I", packet, 32)[0],
        "tail": packet[36:48],
    }


# --- message packets (clear; scramble with encrypt) --------------------------------

def message_header(command, seq, type_word, status=0, priority=1):
    """Start byte, room for the check word, command, 0E 00, sequence, zeros, type, status, priority."""
    return (bytes([START_MESSAGE]) + bytes(4) + struct.pack("<H", command) + b"\x0E\x00"
            + struct.pack("<H", seq) + bytes(12) + struct.pack("<HHH", type_word, status, priority))


def zstr(text):
    """16-bit LE length counting the terminator, the text, a zero."""
    return struct.pack("<H", len(text) + 1) + text + b"\x00"


def dstr(text):
    """32-bit LE length, then the text."""
    return struct.pack("<I", len(text)) + text


COLOURS = b"\x00\x00\x00\x00" + b"\xFF\xFF\xFF\x00"   # text colour, background colour


def plain_message(seq, text):
    return message_header(CMD_MESSAGE, seq, TYPE_PLAIN) + zstr(text) + COLOURS


def _plugin(seq, name, data, command=CMD_MESSAGE):
    # After the type word the reader steps over 27 bytes: status, priority, an empty
    # text, then a 20-byte plug-in head (its length and a zero identifier).
    head = struct.pack("<HH", 0, 1) + zstr(b"") + struct.pack("<H", 18) + bytes(18)
    assert len(head) == 27
    return (message_header(command, seq, TYPE_PLUGIN)[:25] + head + dstr(name)
            + bytes(15) + struct.pack("<I", len(data) + 4) + data)


def url_message(seq, description, url, name=b"Web Page Address (URL)"):
    return _plugin(seq, name, dstr(description + b"\xFE" + url))


def contacts_message(seq, contacts, name=b"Contacts"):
    """contacts: [(uin, nick bytes)]; the text is the count, then uin and nick, each closed by FE."""
    text = str(len(contacts)).encode() + b"\xFE"
    for uin, nick in contacts:
        text += str(uin).encode() + b"\xFE" + nick + b"\xFE"
    return _plugin(seq, name, dstr(text))


def contacts_request(seq, reason):
    return _plugin(seq, b"Request For Contacts", dstr(reason))


def file_request(seq, description, port, file_name, file_size):
    name = struct.pack("<H", len(file_name) + 1) + file_name + b"\x00" if file_name else b"\x00\x00"
    data = (dstr(description) + struct.pack(">H", port) + b"\x00\x00" + name
            + struct.pack("<I", file_size))
    return _plugin(seq, b"File", data)


def file_accept(seq, port):
    """The acknowledgement that accepts a "File" request: the port to connect to."""
    return _plugin(seq, b"File", dstr(b"") + struct.pack(">H", port), command=CMD_ACK)


def away_request(seq, type_word=TYPE_AWAY_REQUEST):
    return message_header(CMD_MESSAGE, seq, type_word) + zstr(b"") + COLOURS


def cancel_message(seq, type_word=TYPE_PLAIN):
    return message_header(CMD_CANCEL, seq, type_word) + zstr(b"")


def parse_message(packet):
    """Fields of a clear message packet (without its length prefix)."""
    if len(packet) < 27 or packet[0] != START_MESSAGE:
        raise PeerError("not a message packet: %s" % packet.hex())
    command, = struct.unpack_from("<H", packet, 5)
    seq, = struct.unpack_from("<H", packet, 9)
    type_word, status = struct.unpack_from("<HH", packet, 23)
    out = {"command": command, "seq": seq, "type": type_word & 0xFF,
           "flags": type_word >> 8, "type_word": type_word, "status": status,
           "priority": None, "text": None, "rest": b""}
    pos = 27
    if len(packet) >= pos + 2:
        out["priority"], = struct.unpack_from("<H", packet, pos)
        pos += 2
    if len(packet) >= pos + 2:
        n, = struct.unpack_from("<H", packet, pos)
        pos += 2
        if n > 0 and pos + n <= len(packet):
            out["text"] = packet[pos:pos + n - 1]
            pos += n
        elif n == 0:
            out["text"] = b""
    out["rest"] = packet[pos:]
    return out


# --- framing and the connection ------------------------------------------------------

def framed(packet):
    return struct.pack("<H", len(packet)) + packet


class Peer8:
    """A connecting peer: opens TCP to the client under test and speaks first."""

    def __init__(self, host, port, own_uin, target_uin, cookie, own_port=0,
                 ext_ip="127.0.0.1", int_ip="127.0.0.1", timeout=10.0, rng=None):
        if host not in ("127.0.0.1", "localhost"):
            raise PeerError("the test peer connects to 127.0.0.1 only")
        self.sock = socket.create_connection((host, port), timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.own_uin, self.target_uin, self.cookie = own_uin, target_uin, cookie
        self.own_port = own_port or self.sock.getsockname()[1]
        self.ext_ip, self.int_ip = ext_ip, int_ip
        self.rng = rng or random.Random()
        self.remote_init = None

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_packet(self, packet):
        self.sock.sendall(framed(packet))

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise PeerError("connection closed after %d of %d bytes" % (len(buf), n))
            buf += chunk
        return buf

    def receive_packet(self):
        """The next packet, without its length prefix."""
        n, = struct.unpack("<H", self._exact(2))
        if n > MAX_PACKET:
            raise PeerError("length prefix %d" % n)
        return self._exact(n)

    def handshake(self):
        """Init, then the other side's acknowledgement and init, our acknowledgement, the
        second-stage inits. Returns the other side's init fields."""
        self.send_packet(init_packet(self.cookie, self.target_uin, self.own_uin, self.own_port,
                                     self.ext_ip, self.int_ip))
        ack = self.receive_packet()
        if ack != INIT_ACK:
            raise PeerError("expected the init acknowledgement, got %s" % ack.hex())
        self.remote_init = parse_init(self.receive_packet())
        self.send_packet(INIT_ACK)
        self.send_packet(init2_packet(incoming=False))
        second = self.receive_packet()
        if second != init2_packet(incoming=True):
            raise PeerError("unexpected second-stage init %s" % second.hex())
        return self.remote_init

    def send_message(self, clear_packet):
        self.send_packet(encrypt(clear_packet, PROTOCOL_VERSION, self.rng))

    def receive(self):
        """The next message packet, unscrambled and parsed; PeerError when its check fails."""
        packet = self.receive_packet()
        clear, ok = decrypt(packet)
        if not ok:
            raise PeerError("check word does not verify: %s" % packet.hex())
        return parse_message(clear)


def _badly_scrambled(seq, args):
    """A plain message whose check word does not verify."""
    packet = bytearray(encrypt(plain_message(seq, args[0])))
    packet[1] ^= 0x01
    return bytes(packet)


# --packet kinds: (builder(seq, args), whether the other side answers it).
PACKET_KINDS = {
    "plain": (lambda seq, a: plain_message(seq, a[0]), True),
    "url": (lambda seq, a: url_message(seq, a[0], a[1]), True),
    "contacts": (lambda seq, a: contacts_message(
        seq, [(int(a[i]), a[i + 1]) for i in range(0, len(a) - 1, 2)]), True),
    "contacts-request": (lambda seq, a: contacts_request(seq, a[0]), True),
    "file": (lambda seq, a: file_request(seq, a[0], int(a[3]), a[1], int(a[2])), False),
    "file-accept": (lambda seq, a: file_accept(seq, int(a[0])), False),
    "away": (lambda seq, a: away_request(seq, int(a[0], 0) if a[0] else TYPE_AWAY_REQUEST), True),
    "cancel": (lambda seq, a: cancel_message(seq), False),
    "unknown-command": (lambda seq, a: message_header(0x07D1, seq, TYPE_PLAIN) + zstr(b""), True),
    "other-type": (lambda seq, a: message_header(CMD_MESSAGE, seq, 0x0004) + zstr(b"x"), True),
    "bad-check": (_badly_scrambled, False),
}


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="peer_v8.py",
        description="Connect to a client's direct-connection port on 127.0.0.1 as a version-8 "
                    "peer, run the handshake, send messages and print what comes back.")
    ap.add_argument("--port", type=int, required=True, help="the client's listening port")
    ap.add_argument("--uin", type=int, required=True, help="own UIN")
    ap.add_argument("--to", type=int, required=True, help="the client's UIN")
    ap.add_argument("--cookie", type=lambda s: int(s, 0), required=True,
                    help="the connection cookie the client holds for this UIN")
    ap.add_argument("--send", action="append", default=[], help="a plain message (repeatable)")
    ap.add_argument("--away-request", action="store_true", help="ask for the away message")
    ap.add_argument("--packet", action="append", default=[], metavar="KIND[:ARGS]",
                    help="a message packet (repeatable, in order with the others): "
                         + ", ".join(sorted(PACKET_KINDS)) + "; ARGS separated by '|'")
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args(argv)
    try:
        with Peer8("127.0.0.1", args.port, args.uin, args.to, args.cookie,
                   timeout=args.timeout) as peer:
            init = peer.handshake()
            print("handshake uin=%d port=%d cookie=0x%08X" % (
                init["own_uin"], init["port"], init["cookie"]), flush=True)
            packets = [(plain_message(0xFFFE - i, t.encode("cp1251")), 0xFFFE - i, True, True)
                       for i, t in enumerate(args.send)]
            if args.away_request:
                packets.append((away_request(0xFFF0), 0xFFF0, True, True))
            for i, spec in enumerate(args.packet):
                kind, _, rest = spec.partition(":")
                if kind not in PACKET_KINDS:
                    raise PeerError("unknown packet kind %r" % kind)
                build, answered = PACKET_KINDS[kind]
                seq = 0x0100 + i
                packet = build(seq, [a.encode("cp1251") for a in rest.split("|")])
                packets.append((packet, seq, answered, kind != "bad-check"))
            for p, seq, answered, scramble in packets:
                if scramble:
                    peer.send_message(p)
                else:
                    peer.send_packet(p)     # already scrambled
                if not answered:
                    print("sent seq=0x%04X" % seq, flush=True)
                    continue
                r = peer.receive()
                print("reply command=0x%04X seq=0x%04X type=0x%04X status=%d text=%s" % (
                    r["command"], r["seq"], r["type_word"], r["status"],
                    (r["text"] or b"").decode("cp1251", "replace")), flush=True)
    except (OSError, PeerError) as e:
        sys.stderr.write("peer_v8: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
