"""The version-8 direct-connection peer: scrambling, packet bytes, handshake."""

import contextlib
import io
import random
import socket
import struct
import threading
import unittest

import sandbox_testing  # noqa: F401  (puts this folder on the import path)
from sandbox_testing import h

import peer_v8 as V

MULT = 0x67657268
TEXT = (b'As part of this software beta version Mirabilis is granting a limited access to the ICQ '
        b'network, servers, directories, listings, information and databases ("ICQ Services and '
        b'Information"). The ICQ Service and Information may databases ("ICQ Services and In')


def pattern(p):
    return (p[4] << 24) | (p[6] << 16) | (p[4] << 8) | p[6]


def scramble_with(clear, check):
    """A packet scrambled with the check word given, done here by hand."""
    out = bytearray(clear)
    p = out[1:]
    n = len(p)
    key = (n * MULT + check) & 0xFFFFFFFF
    for i in range(0, (n + 3) // 4, 4):
        w = struct.unpack_from("<I", p, i)[0] ^ ((key + TEXT[i]) & 0xFFFFFFFF)
        struct.pack_into("<I", p, i, w)
    struct.pack_into("<I", p, 0, check)
    return bytes(out[:1] + p)


def check_word(clear, m, x1=None, x2=5, x3=None):
    p = clear[1:]
    x1 = p[m] ^ 0xFF if x1 is None else x1
    x3 = TEXT[x2] ^ 0xFF if x3 is None else x3
    return ((m << 24) | (x1 << 16) | (x2 << 8) | x3) ^ pattern(p)


def random_packet(size, seed):
    r = random.Random(seed)
    return bytes([2]) + bytes(r.randrange(256) for _ in range(size - 1))


class ScramblingTest(unittest.TestCase):
    def test_check_text(self):
        self.assertEqual(V.PEER_CHECK_TEXT, TEXT)
        self.assertEqual((len(TEXT), TEXT[:1], TEXT[255:]), (256, b"A", b"n"))
        self.assertEqual([i for i, c in enumerate(TEXT) if c == ord('"')], [156, 185, 236])

    def test_round_trip_and_what_is_scrambled(self):
        for size in (27, 40, 255, 300, 1000):
            for seed in range(20):
                with self.subTest(size=size, seed=seed):
                    clear = random_packet(size, seed)
                    sent = V.encrypt(clear, 8, random.Random(seed))
                    self.assertEqual(len(sent), size)
                    self.assertEqual(sent[0], 2)          # start byte stays clear
                    p, s = clear[1:], sent[1:]
                    n = size - 1
                    # the check word names a position and a check-text index of the clear packet
                    c = struct.unpack_from("<I", s, 0)[0] ^ pattern(p)
                    m, x1, x2, x3 = c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
                    self.assertTrue(10 <= m <= min(n - 1, 254), m)
                    self.assertEqual(x1, p[m] ^ 0xFF)
                    self.assertLess(x2, 220)
                    self.assertEqual(x3, TEXT[x2] ^ 0xFF)
                    # words at offsets 4, 8, ... below (n + 3) div 4 are XOR-ed with key + text
                    key = (n * MULT + struct.unpack_from("<I", s, 0)[0]) & 0xFFFFFFFF
                    limit = (n + 3) // 4
                    for i in range(4, limit, 4):
                        self.assertEqual(struct.unpack_from("<I", s, i)[0],
                                         struct.unpack_from("<I", p, i)[0]
                                         ^ ((key + TEXT[i]) & 0xFFFFFFFF), i)
                    end = max(4, (limit + 3) // 4 * 4)
                    self.assertEqual(s[end:], p[end:])     # the rest travels in clear
                    back, ok = V.decrypt(sent)
                    self.assertTrue(ok)
                    self.assertEqual(back[5:], clear[5:])
                    self.assertEqual(back[1:5], sent[1:5])  # the check word stays

    def test_forty_byte_packet_scrambles_three_words(self):
        clear = random_packet(40, 7)
        sent = V.encrypt(clear, 8, random.Random(1))
        self.assertNotEqual(sent[5:13], clear[5:13])
        self.assertEqual(sent[13:], clear[13:])       # P[12] onwards

    def test_check_word_verification(self):
        clear = random_packet(40, 3)                   # n = 39
        cases = [
            ("valid", check_word(clear, 12), True),
            ("lowest position", check_word(clear, 10), True),
            ("last position", check_word(clear, 38), True),
            ("position below 10", check_word(clear, 9), False),
            ("position at n", check_word(clear, 39, x1=0), False),
            ("wrong byte at the position", check_word(clear, 12, x1=clear[13]), False),
            ("wrong check-text byte", check_word(clear, 12, x3=TEXT[5]), False),
            ("index 220 skips the text test", check_word(clear, 12, x2=220, x3=0x00), True),
            ("index 255 skips the text test", check_word(clear, 12, x2=255, x3=0x5A), True),
        ]
        for name, check, expected in cases:
            with self.subTest(name):
                back, ok = V.decrypt(scramble_with(clear, check))
                self.assertEqual(ok, expected)
                self.assertEqual(back[5:], clear[5:])   # unscrambled whatever the result

    def test_wrong_check_word_is_detected(self):
        # Bytes 1, 3 and 4 of the packet carry the check-text byte, the position byte and the
        # position; the index byte (2) is left out, as an index of 220 or more skips its test.
        for size in (27, 40, 300):
            for seed in range(10):
                sent = bytearray(V.encrypt(random_packet(size, seed), 8, random.Random(seed)))
                for flip in (0x01, 0x80):
                    for at in (1, 3, 4):
                        bad = bytearray(sent)
                        bad[at] ^= flip
                        with self.subTest(size=size, seed=seed, at=at, flip=flip):
                            self.assertFalse(V.decrypt(bytes(bad))[1])

    def test_version_6_scrambles_from_the_first_byte(self):
        clear = random_packet(40, 5)
        sent = V.encrypt(clear, 6, random.Random(2))
        self.assertNotEqual(sent[0:4], clear[0:4])
        back, ok = V.decrypt(sent, 6)
        self.assertTrue(ok)
        self.assertEqual(back[4:], clear[4:])


class PacketBytesTest(unittest.TestCase):
    def test_init(self):
        got = V.init_packet(cookie=0x11223344, remote_uin=1001, own_uin=1002, own_port=6000,
                            ext_ip="127.0.0.1", int_ip="10.0.0.2")
        self.assertEqual(got, h("FF 0800 2B00 E9030000 0000 70170000 EA030000 7F000001 0A000002"
                                "04 70170000 11223344 50000000 03000000 00000000"))
        self.assertEqual(V.parse_init(got)["cookie"], 0x11223344)

    def test_second_init_both_ways(self):
        self.assertEqual(V.init2_packet(True), h("03 0A000000 01000000 01000000 00000000 00000000"
                                                 "01000400 00000000 00000000"))
        self.assertEqual(V.init2_packet(False), h("03 0A000000 01000000 00000000 00000000 00000000"
                                                  "00000000 00000000 01000400"))

    HEAD = "02 00000000 EE07 0E00 {seq} 000000000000000000000000 {type}"
    PLUGIN_HEAD = "0000 0100 010000 1200 000000000000000000000000000000000000"

    def test_message_packets(self):
        plug = self.PLUGIN_HEAD
        skip = "000000000000000000000000000000"      # 15 of the 19 bytes stepped over
        cases = [
            ("plain", V.plain_message(0xFFFE, b"hi"),
             self.HEAD.format(seq="FEFF", type="0100") + "0000 0100 0300 686900 00000000 FFFFFF00"),
            ("empty plain", V.plain_message(3, b""),
             self.HEAD.format(seq="0300", type="0100") + "0000 0100 0100 00 00000000 FFFFFF00"),
            ("away request", V.away_request(0x10),
             self.HEAD.format(seq="1000", type="E803") + "0000 0100 0100 00 00000000 FFFFFF00"),
            ("cancel", V.cancel_message(4),
             "02 00000000 D007 0E00 0400 000000000000000000000000 0100 0000 0100 0100 00"),
            ("url", V.url_message(1, b"d", b"u"),
             self.HEAD.format(seq="0100", type="1A00") + plug
             + "16000000" + "Web Page Address (URL)".encode().hex() + skip + "0B000000"
             + "03000000 64FE75"),
            ("contacts", V.contacts_message(2, [(111, b"Ann"), (222, b"Bob")]),
             self.HEAD.format(seq="0200", type="1A00") + plug + "08000000" + b"Contacts".hex()
             + skip + "1A000000" + "12000000 32FE 313131FE 416E6EFE 323232FE 426F62FE"),
            ("request for contacts", V.contacts_request(5, b"pls"),
             self.HEAD.format(seq="0500", type="1A00") + plug + "14000000"
             + b"Request For Contacts".hex() + skip + "0B000000" + "03000000 706C73"),
            ("file", V.file_request(6, b"doc", 0x1234, b"a.txt", 1000),
             self.HEAD.format(seq="0600", type="1A00") + plug + "04000000" + b"File".hex()
             + skip + "1B000000" + "03000000 646F63 1234 0000 0600 612E74787400 E8030000"),
            ("file without a name", V.file_request(6, b"", 80, b"", 0),
             self.HEAD.format(seq="0600", type="1A00") + plug + "04000000" + b"File".hex()
             + skip + "12000000" + "00000000 0050 0000 0000 00000000"),
        ]
        for name, got, expected in cases:
            with self.subTest(name):
                self.assertEqual(got.hex(), h(expected).hex())

    def test_plugin_name_where_the_reader_looks(self):
        # the reader skips 27 bytes after the type word (packet offset 25): the name is at 52
        got = V.url_message(9, b"x", b"y")
        self.assertEqual(got[52:56 + 22], struct.pack("<I", 22) + b"Web Page Address (URL)")
        self.assertEqual(got[56 + 22 + 19:], struct.pack("<I", 3) + b"x\xFEy")

    def test_parse_ack_as_the_client_builds_it(self):
        ack = h("02 00000000 DA07 0E00 FEFF 000000000000000000000000 0100 0000 0000 0100 00"
                "00000000 FFFFFF00")
        self.assertEqual(len(ack), 40)
        got = V.parse_message(ack)
        self.assertEqual((got["command"], got["seq"], got["type_word"], got["status"],
                          got["text"]), (0x07DA, 0xFFFE, 1, 0, b""))
        reply = h("02 00000000 DA07 0E00 1000 000000000000000000000000 E803 0000 0000 0400 6177F900")
        got = V.parse_message(reply)
        self.assertEqual((got["type"], got["flags"], got["text"]), (0xE8, 3, b"aw\xF9"))


class ScriptedClient:
    """The accepting side of a handshake, scripted here byte by byte."""

    def __init__(self, test):
        self.test = test
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.seen = []
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _exact(self, conn, n):
        buf = b""
        while len(buf) < n:
            chunk = conn.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def _recv(self, conn):
        n = struct.unpack("<H", self._exact(conn, 2))[0]
        return self._exact(conn, n)

    def _run(self):
        try:
            conn, _ = self.listener.accept()
            conn.settimeout(10)
            with conn:
                self.seen.append(self._recv(conn))          # the peer's init
                conn.sendall(h("0400 01000000"))
                conn.sendall(h("3000 FF 0800 2B00 EA030000 0000 39300000 E9030000 7F000001"
                               "7F000001 04 39300000 11223344 50000000 03000000 00000000"))
                self.seen.append(self._recv(conn))          # acknowledgement
                self.seen.append(self._recv(conn))          # second-stage init
                conn.sendall(h("2100 03 0A000000 01000000 01000000 00000000 00000000"
                               "01000400 00000000 00000000"))
                self.seen.append(self._recv(conn))          # a scrambled message
                ack = h("02 00000000 DA07 0E00 FEFF 000000000000000000000000 0100 0000 0000"
                        "0100 00 00000000 FFFFFF00")
                conn.sendall(struct.pack("<H", 40) + scramble_with(ack, check_word(ack, 20)))
        except Exception as e:       # reported by the test
            self.error = e
        finally:
            self.listener.close()


class HandshakeTest(unittest.TestCase):
    def test_handshake_message_and_reply(self):
        client = ScriptedClient(self)
        with V.Peer8("127.0.0.1", client.port, own_uin=1002, target_uin=1001,
                     cookie=0x11223344, own_port=6000, rng=random.Random(4)) as peer:
            init = peer.handshake()
            self.assertEqual((init["own_uin"], init["remote_uin"], init["port"], init["cookie"]),
                             (1001, 1002, 12345, 0x11223344))
            peer.send_message(V.plain_message(0xFFFE, b"hello"))
            reply = peer.receive()
        client.thread.join(10)
        self.assertIsNone(client.error)
        self.assertEqual(client.seen[0], h("FF 0800 2B00 E9030000 0000 70170000 EA030000"
                                           "7F000001 7F000001 04 70170000 11223344 50000000"
                                           "03000000 00000000"))
        self.assertEqual(client.seen[1], h("01000000"))
        self.assertEqual(client.seen[2], h("03 0A000000 01000000 00000000 00000000 00000000"
                                           "00000000 00000000 01000400"))
        msg = client.seen[3]
        clear = h("02 00000000 EE07 0E00 FEFF 000000000000000000000000 0100 0000 0100"
                  "0600 68656C6C6F00 00000000 FFFFFF00")
        self.assertEqual(len(msg), len(clear))
        self.assertEqual(msg[0], 2)
        self.assertEqual(msg[13:], clear[13:])    # n = 44: words below offset 11 scrambled
        self.assertEqual((reply["command"], reply["seq"], reply["type_word"], reply["text"]),
                         (0x07DA, 0xFFFE, 1, b""))

    def test_command_line(self):
        client = ScriptedClient(self)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = V.main(["--port", str(client.port), "--uin", "1002", "--to", "1001",
                         "--cookie", "0x11223344", "--send", "hello"])
        client.thread.join(10)
        self.assertIsNone(client.error)
        self.assertEqual(rc, 0)
        self.assertEqual(out.getvalue().splitlines(), [
            "handshake uin=1001 port=12345 cookie=0x11223344",
            "reply command=0x07DA seq=0xFFFE type=0x0001 status=0 text="])
        self.assertEqual(client.seen[0][32:36], h("11223344"))   # cookie BE in the init

    def test_bad_acknowledgement_stops_the_handshake(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)

        def serve():
            conn, _ = listener.accept()
            with conn:
                conn.recv(50)
                conn.sendall(h("0400 02000000"))
        t = threading.Thread(target=serve, daemon=True)
        t.start()
        with V.Peer8("127.0.0.1", listener.getsockname()[1], 1, 2, 3) as peer:
            with self.assertRaises(V.PeerError):
                peer.handshake()
        t.join(5)


if __name__ == "__main__":
    unittest.main()
