"""The sandbox's HTTP gateway, driven with raw HTTP written out here, directly and through
tinyproxy, and bridged to the sandbox login server."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from sandbox_testing import ACCOUNTS, HERE, h, login_data, roast_here, tlv_list
from http_gateway import HttpGateway
from oscar_sandbox import Sandbox

UA = b"user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
TAIL = b"cache-control: no-store, no-cache\r\nhost: %s\r\nconnection: close\r\npragma: no-cache\r\n\r\n"


def get(url, host):
    return b"GET " + url + b" HTTP/1.0\r\n" + UA + TAIL % host


def post(url, host, body):
    return (b"POST " + url + b" HTTP/1.0\r\n" + UA + b"content-length: %d\r\n" % len(body)
            + TAIL % host + body)


def exchange(port, request, timeout=10.0):
    """Sends the request, reads to the end: (status line, {header: value}, body, raw reply)."""
    with socket.create_connection(("127.0.0.1", port), timeout) as s:
        s.sendall(request)
        raw = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            raw += chunk
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = dict((k.strip().lower(), v.strip()) for k, _, v in
                   (line.partition(b":") for line in lines[1:]))
    return lines[0], headers, body, raw


def packets(body):
    """[(type, 8 bytes after the type, payload)] of a response body, read by hand."""
    out, pos = [], 0
    while pos < len(body):
        n, version, ptype = struct.unpack_from(">HHH", body, pos)
        assert version == 0x0443, body.hex()
        out.append((ptype, body[pos + 6:pos + 14], body[pos + 14:pos + 2 + n]))
        pos += 2 + n
    assert pos == len(body), "response body overruns"
    return out


def header(ptype, payload_len):
    return struct.pack(">HHH", payload_len + 12, 0x0443, ptype) + h("00000000 00000001")


class GatewayCase(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox(ACCOUNTS).start()
        self.addCleanup(self.sb.stop)
        self.gw = HttpGateway(monitor_idle=1.0, max_sessions=4).start()
        self.addCleanup(self.gw.stop)
        self.host = b"127.0.0.1:%d" % self.gw.port

    def hello(self, port=None, url=None):
        host = b"127.0.0.1:%d" % (port or self.gw.port)
        status, headers, body, raw = exchange(port or self.gw.port,
                                              get(url or b"/hello", host))
        self.assertEqual(status, b"HTTP/1.0 200 OK", raw)
        # type 2: version, type, 6 bytes, session id, host (word-counted), port (LE)
        self.assertEqual(body[:12], struct.pack(">HHH", len(body) - 2, 0x0443, 2) + bytes(6))
        sid = body[12:28]
        self.assertEqual(body[28:], struct.pack(">H", len(self.host)) + self.host
                         + struct.pack("<H", self.gw.port))
        return sid.hex().encode()

    def post(self, sid, seq, body, port=None, absolute=False):
        url = b"/data?sid=%s&seq=%d" % (sid, seq)
        if absolute:
            url = b"http://" + self.host + url
        status, _, reply, raw = exchange(port or self.gw.port, post(url, self.host, body))
        self.assertEqual((status, reply), (b"HTTP/1.0 200 OK", b""), raw)

    def monitor(self, sid, port=None, absolute=False):
        url = b"/monitor?sid=" + sid
        if absolute:
            url = b"http://" + self.host + url
        status, headers, body, raw = exchange(port or self.gw.port, get(url, self.host))
        self.assertEqual(status, b"HTTP/1.0 200 OK", raw)
        # the client finds its body length by this exact name
        self.assertIn(b"\r\nContent-Length: %d\r\n" % len(body), raw)
        return packets(body)

    def login_post(self, sid, seq, port):
        host = b"127.0.0.1"
        payload = struct.pack(">H", len(host)) + host + struct.pack(">H", port)
        self.post(sid, seq, header(3, len(payload)) + payload)


class HelloTest(GatewayCase):
    def test_hello_reply_bytes(self):
        status, headers, body, raw = exchange(self.gw.port, get(b"/hello", self.host))
        sid = body[12:28]
        expected_body = (h("002D 0443 0002 000000000000") + sid + h("000F") + self.host
                         + struct.pack("<H", self.gw.port))
        self.assertEqual(len(self.host), 15)      # so the length 0x2D above holds
        self.assertEqual(raw, b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              b"Content-Length: 47\r\nConnection: close\r\n\r\n" + expected_body)
        self.assertIsNotNone(self.gw.session(sid.hex()))

    def test_absolute_uri_as_a_proxy_receives_it(self):
        a = self.hello(url=b"http://" + self.host + b"/hello")
        b = self.hello()
        self.assertNotEqual(a, b)                 # every hello opens its own session

    def test_session_count_is_bounded(self):
        for _ in range(4):
            self.hello()
        status, _, _, _ = exchange(self.gw.port, get(b"/hello", self.host))
        self.assertEqual(status, b"HTTP/1.0 503 Service Unavailable")

    def test_idle_monitor_is_answered_empty(self):
        sid = self.hello()
        start = time.monotonic()
        self.assertEqual(self.monitor(sid), [])
        self.assertGreater(time.monotonic() - start, 0.8)


class BridgeTest(GatewayCase):
    def test_login_server_through_the_gateway(self):
        sid = self.hello()
        held = {}
        t = threading.Thread(target=lambda: held.update(p=self.monitor(sid)))
        t.start()
        time.sleep(0.2)                           # the monitor is waiting now
        self.login_post(sid, 1, self.sb.login_port)
        t.join(10)
        # the login server's hello arrives as a type-5 packet
        [(ptype, middle, flap)] = held["p"]
        self.assertEqual((ptype, middle), (5, h("00000000 00000001")))
        self.assertEqual((flap[:2], flap[4:]), (h("2A01"), h("0004 00000001")))

        login = login_data(1001, roast_here(ACCOUNTS[1001]))
        frame = struct.pack(">BBHH", 0x2A, 1, 7, len(login)) + login
        self.post(sid, 2, header(5, len(frame)) + frame)
        got = b""
        deadline = time.monotonic() + 10
        while len(got) < 6 or len(got) < 6 + struct.unpack(">H", got[4:6])[0]:
            self.assertLess(time.monotonic(), deadline)
            got += b"".join(p for t_, _, p in self.monitor(sid) if t_ == 5)
        self.assertEqual(got[:2], h("2A04"))
        tlvs = dict(tlv_list(got[6:6 + struct.unpack(">H", got[4:6])[0]]))
        self.assertEqual(tlvs[1], b"1001")
        self.assertEqual(tlvs[5], b"127.0.0.1:%d" % self.sb.session_port)
        sess = self.gw.session(sid.decode())
        self.assertEqual(sess.seqs, [1, 2])
        self.assertEqual(sess.events[0], ("connect", "127.0.0.1", self.sb.login_port))
        self.assertEqual(self.gw.anomalies, [])

    def test_post_numbers_start_at_1_and_follow_each_other(self):
        cases = [([1, 2, 3], []), ([2], ["post seq 2, expected 1"]),
                 ([1, 3], ["post seq 3, expected 2"])]
        for seqs, notes in cases:
            with self.subTest(seqs=seqs):
                del self.gw.anomalies[:]
                sid = self.hello()
                for seq in seqs:
                    self.post(sid, seq, b"")
                self.assertEqual([a.split(": ", 1)[1] for a in self.gw.anomalies], notes)
                self.assertEqual(self.gw.session(sid.decode()).seqs, seqs)

    def test_data_waits_for_the_next_monitor_when_one_is_abandoned(self):
        sid = self.hello()
        with socket.create_connection(("127.0.0.1", self.gw.port), 5) as s:
            s.sendall(get(b"/monitor?sid=" + sid, self.host))
            time.sleep(0.3)                       # held by the gateway now
        time.sleep(0.3)                           # and given up by the client
        self.login_post(sid, 1, self.sb.login_port)
        [(ptype, _, flap)] = self.monitor(sid)
        self.assertEqual((ptype, flap[:2]), (5, h("2A01")))

    def test_refused_server_gives_type_7(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()                            # nobody listens there now
        sid = self.hello()
        self.login_post(sid, 1, port)
        self.assertEqual([p[0] for p in self.monitor(sid)], [7])
        self.assertEqual(self.gw.session(sid.decode()).events[-1], ("failed", "127.0.0.1", port))

    def test_non_loopback_server_is_refused(self):
        sid = self.hello()
        host = b"192.0.2.1"
        payload = struct.pack(">H", len(host)) + host + struct.pack(">H", 5190)
        self.post(sid, 1, header(3, len(payload)) + payload)
        self.assertEqual([p[0] for p in self.monitor(sid)], [7])
        self.assertEqual(self.gw.session(sid.decode()).events[-1], ("refused", "192.0.2.1", 5190))

    def test_two_packets_in_one_post(self):
        sid = self.hello()
        self.login_post(sid, 1, self.sb.login_port)
        self.assertEqual(self.monitor(sid)[0][0], 5)
        login = login_data(1001, roast_here(b"wrong"))
        frame = struct.pack(">BBHH", 0x2A, 1, 7, len(login)) + login
        half = len(frame) // 2
        body = (header(5, half) + frame[:half]) + (header(5, len(frame) - half) + frame[half:])
        self.post(sid, 2, body)
        got = b"".join(p for t_, _, p in self.monitor(sid) if t_ == 5)
        self.assertEqual(got[:2], h("2A04"))      # the frame reached the server whole
        # the record keeps each post's packets apart, payloads as posted
        [entry] = [e for e in self.gw.record() if e["sid"] == sid.decode()]
        port = struct.pack(">H", self.sb.login_port).hex()
        self.assertEqual(entry["posts"], [
            [1, [[3, "0009" + b"127.0.0.1".hex() + port]]],
            [2, [[5, frame[:half].hex()], [5, frame[half:].hex()]]]])


class MalformedTest(GatewayCase):
    def test_bad_requests_get_400_and_are_closed(self):
        sid = self.hello()
        big = b"x" * 9000
        cases = [
            ("no version", b"GET /hello\r\n\r\n", b"400"),
            ("other protocol", b"GET /hello SPDY/3\r\n\r\n", b"400"),
            ("unknown method", b"PUT /hello HTTP/1.0\r\n\r\n", b"405"),
            ("relative target", b"GET hello HTTP/1.0\r\n\r\n", b"400"),
            ("header without colon", b"GET /hello HTTP/1.0\r\nbroken\r\n\r\n", b"400"),
            ("head too long", b"GET /hello HTTP/1.0\r\nx-pad: " + big + b"\r\n\r\n", b"400"),
            ("length not a number", b"POST /data?sid=" + sid + b"&seq=1 HTTP/1.0\r\n"
             b"content-length: 1x\r\n\r\n", b"400"),
            ("body too long", b"POST /data?sid=" + sid + b"&seq=1 HTTP/1.0\r\n"
             b"content-length: 65536\r\n\r\n", b"400"),
            ("chunked body", b"POST /data?sid=" + sid + b"&seq=1 HTTP/1.0\r\n"
             b"transfer-encoding: chunked\r\n\r\n0\r\n\r\n", b"400"),
            ("packet shorter than its header", post(b"/data?sid=" + sid + b"&seq=1", self.host,
                                                    h("000B 0443 0005 00000000 000000")), b"400"),
            ("packet longer than the body", post(b"/data?sid=" + sid + b"&seq=1", self.host,
                                                 h("0020 0443 0005 0000000000000001")), b"400"),
            ("cut login payload", post(b"/data?sid=" + sid + b"&seq=1", self.host,
                                       header(3, 3) + h("0009 31")), b"400"),
            ("seq not a number", post(b"/data?sid=" + sid + b"&seq=x", self.host, b""), b"400"),
            ("unknown session", get(b"/monitor?sid=" + b"00" * 16, self.host), b"404"),
            ("unknown path", get(b"/other", self.host), b"404"),
            ("hello by POST", post(b"/hello", self.host, b""), b"405"),
        ]
        for name, request, code in cases:
            with self.subTest(name):
                status, headers, body, _ = exchange(self.gw.port, request)
                self.assertEqual(status.split(b" ")[:2], [b"HTTP/1.0", code])
                self.assertEqual((headers[b"content-length"], body), (b"0", b""))
        # still serving
        self.assertEqual(len(self.hello()), 32)

    def test_cut_request_is_dropped(self):
        with socket.create_connection(("127.0.0.1", self.gw.port), 5) as s:
            s.sendall(b"POST /data?sid=00&seq=1 HTTP/1.0\r\ncontent-length: 100\r\n\r\nabc")
            s.shutdown(socket.SHUT_WR)
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.0 400 "))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(shutil.which("tinyproxy"), "tinyproxy is not installed")
class ThroughProxyTest(GatewayCase):
    """A plain HTTP proxy forwards the absolute-URI requests to the gateway."""

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.proxy_port = free_port()
        conf = os.path.join(self.tmp.name, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                    "LogLevel Info\nLogFile \"%s/log\"\nPidFile \"%s/pid\"\n"
                    % (self.proxy_port, self.tmp.name, self.tmp.name))
        self.proxy = subprocess.Popen([shutil.which("tinyproxy"), "-d", "-c", conf],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.proxy.wait, 10)
        self.addCleanup(self.proxy.terminate)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.proxy_port), 1).close()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "tinyproxy did not start")
                time.sleep(0.05)

    def test_login_server_hello_through_the_proxy(self):
        sid = self.hello(port=self.proxy_port, url=b"http://" + self.host + b"/hello")
        payload = struct.pack(">H", 9) + b"127.0.0.1" + struct.pack(">H", self.sb.login_port)
        held = {}
        t = threading.Thread(target=lambda: held.update(
            p=self.monitor(sid, port=self.proxy_port, absolute=True)))
        t.start()
        time.sleep(0.3)                           # a monitor held through the proxy
        self.post(sid, 1, header(3, len(payload)) + payload, port=self.proxy_port, absolute=True)
        t.join(10)
        [(ptype, _, flap)] = held["p"]
        self.assertEqual((ptype, flap[:2], flap[4:]), (5, h("2A01"), h("0004 00000001")))


class StartLineTest(unittest.TestCase):
    def test_gateway_port_is_appended_to_the_start_line(self):
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "oscar_sandbox.py"),
                              "--account", "1001:pass1", "--gateway", "--exit-on-stdin-eof"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            line = p.stdout.readline().decode()
            words = line.split()
            self.assertEqual([w.split("=")[0] for w in words],
                             ["SANDBOX", "login", "session", "control", "token", "gateway"])
            port = int(words[5].split("=")[1])
            status, _, body, _ = exchange(port, get(b"/hello", b"127.0.0.1:%d" % port))
            self.assertEqual((status, body[2:6]), (b"HTTP/1.0 200 OK", h("0443 0002")))
        finally:
            p.stdin.close()
            self.assertEqual(p.wait(10), 0)
            p.stdout.close()


if __name__ == "__main__":
    unittest.main()
