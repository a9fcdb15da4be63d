"""Connections and sessions of the sandbox server.

A Connection owns a client socket: the reader thread of the server reads
it, a writer thread of its own sends what was queued, so senders never
block. A Session is one account on the session server.
"""

import queue
import random
import socket
import struct
import threading
import time

import server_packets as P
from flap import CH_SNAC, flap, tlv, tlv16, tlv32

DRAIN_TIMEOUT = 3.0          # seconds a closing connection waits for the peer's FIN
STATUS_INVISIBLE = 0x0100


class Connection:
    """A client socket with a writer thread and the server's FLAP sequence.

    Sends only queue bytes, so callers may send while holding the server
    lock. Only the reader thread closes the socket (finish()).
    """

    def __init__(self, sock, name, sandbox):
        self.sock = sock
        self.name = name
        self.sandbox = sandbox
        self.seq = random.randint(0, 0xFFFF)
        self.lock = threading.Lock()
        self.queue = queue.Queue()
        self.reset_on_close = False
        self.closing = False
        self.writer = threading.Thread(target=self._write_loop, name=name + "-writer", daemon=True)
        self.writer.start()

    def send_flap(self, channel, data, seq=None):
        with self.lock:
            if seq is None:
                seq = self.seq
                self.seq = (self.seq + 1) & 0xFFFF
            self.queue.put(flap(channel, seq, data))

    def send_snac(self, data):
        self.send_flap(CH_SNAC, data)

    def send_raw(self, data):
        self.queue.put(bytes(data))

    def close_gracefully(self):
        """FIN after everything queued; the reader ends when the peer closes."""
        self.closing = True
        self.queue.put("close")

    def reset(self):
        """End with a TCP reset at once."""
        self.closing = True
        self.reset_on_close = True
        self._shutdown(socket.SHUT_RD)

    def abort(self):
        self.closing = True
        self._shutdown(socket.SHUT_RDWR)

    def _shutdown(self, how):
        try:
            self.sock.shutdown(how)
        except OSError:
            pass

    def _write_loop(self):
        while True:
            item = self.queue.get()
            if item is None:
                return
            if item == "close":
                self._shutdown(socket.SHUT_WR)
                timer = threading.Timer(DRAIN_TIMEOUT, self._shutdown, (socket.SHUT_RDWR,))
                timer.daemon = True
                timer.start()
                continue
            try:
                self.sock.sendall(item)
            except OSError as e:
                self.sandbox.log("%s: send failed: %s" % (self.name, e))
                self.abort()
                return

    def finish(self):
        """Called by the reader thread when it is done with the socket."""
        self.queue.put(None)
        self.writer.join(DRAIN_TIMEOUT)
        if self.writer.is_alive():
            self._shutdown(socket.SHUT_RDWR)
            self.writer.join(DRAIN_TIMEOUT)
        if self.reset_on_close:
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        try:
            self.sock.close()
        except OSError:
            pass


class Session:
    """One account on the session server, from the cookie login to its end."""

    def __init__(self, uin, conn, ext_ip):
        self.uin = uin
        self.conn = conn
        self.state = "negotiating"      # then "ready", "gone"
        self.contacts = []              # 3/4 list, in order
        self.visible = set()
        self.invisible = set()
        self.status = 0
        self.dc = None                  # TLV 0x0C block of 1/0x1E, as the client sent it
        self.caps = b""
        self.idle = 0                   # seconds
        self.signon = int(time.time())
        self.ext_ip = ext_ip
        self.shown_to = set()           # watchers that were told this account is online
        self.offline_requested = False
        self.meter = None               # RateMeter once announced classes are enforced

    def send(self, data):
        self.conn.send_snac(data)

    def visible_to(self, viewer):
        if self.status & STATUS_INVISIBLE:
            return viewer in self.visible
        return viewer not in self.invisible

    def presence_tlvs(self):
        tlvs = [tlv16(0x0001, P.USER_CLASS_ICQ)]
        if self.dc is not None:
            tlvs.append(tlv(0x000C, self.dc))
        tlvs.append(tlv(0x000A, self.ext_ip))
        tlvs.append(tlv32(0x0006, self.status))
        if self.caps:
            tlvs.append(tlv(0x000D, self.caps))
        tlvs.append(tlv32(0x000F, max(0, int(time.time()) - self.signon)))
        tlvs.append(tlv32(0x0003, self.signon))
        if self.idle:
            tlvs.append(tlv16(0x0004, max(1, self.idle // 60)))
        return tlvs
