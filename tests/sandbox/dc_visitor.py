#!/usr/bin/env python3
"""A visitor that also talks to the client directly.

Signs on at the sandbox as an account whose status carries a direct-
connection cookie, watches --to, learns its listening port from the
presence notice, connects to it as a version-8 peer (peer_v8.py), sends
each --send text as a peer message and then waits for --expect-messages
messages from --to that come through the server, printing them as
"UIN: text". Exits 0 when they came, 1 otherwise.

    dc_visitor.py --server 127.0.0.1:41234 --uin 1002 --password secret2 --to 1001 \\
        --cookie 0x11223344 --send 911 --expect-messages 1
"""

import argparse
import sys
import time

from oscar_client import LoginError, OscarClient, decode_text
from peer_v8 import Peer8, PeerError, plain_message


def main(argv=None):
    ap = argparse.ArgumentParser(prog="dc_visitor.py", description=__doc__.splitlines()[0])
    ap.add_argument("--server", required=True, help="the login server, HOST:PORT")
    ap.add_argument("--uin", type=int, required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--to", type=int, required=True, help="the client to visit")
    ap.add_argument("--cookie", type=lambda s: int(s, 0), required=True,
                    help="our direct-connection cookie, announced in the status")
    ap.add_argument("--send", action="append", default=[], help="a peer message (repeatable)")
    ap.add_argument("--expect-messages", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=15.0)
    args = ap.parse_args(argv)
    host, _, port = args.server.rpartition(":")
    client = OscarClient(host, int(port), args.uin, args.password.encode(), contacts=[args.to],
                         timeout=args.timeout, dc_cookie=args.cookie)
    try:
        client.login()
        online = client.next_event(
            lambda e: e["kind"] == "online" and e["uin"] == args.to and 0x000C in e["tlvs"],
            args.timeout)
        if online is None:
            raise PeerError("%d did not come online" % args.to)
        dc_port = int.from_bytes(online["tlvs"][0x000C][4:8], "big")
        print("* %d listens on %d" % (args.to, dc_port), flush=True)
        # The client hears of us in the same moment; give it time to take our details.
        time.sleep(0.5)
        with Peer8("127.0.0.1", dc_port, args.uin, args.to, args.cookie,
                   timeout=args.timeout) as peer:
            peer.handshake()
            for i, text in enumerate(args.send):
                peer.send_message(plain_message(0x0100 + i, text.encode("cp1251")))
                ack = peer.receive()
                print("* ack seq=0x%04X" % ack["seq"], flush=True)
            deadline = time.monotonic() + args.timeout
            for _ in range(args.expect_messages):
                ev = client.next_event(
                    lambda e: e["kind"] == "message" and e["from"] == args.to and "text" in e,
                    max(0.0, deadline - time.monotonic()))
                if ev is None:
                    raise PeerError("no message from %d through the server" % args.to)
                print("%d: %s" % (ev["from"], decode_text(ev["text"], ev["charset"])), flush=True)
    except (OSError, LoginError, PeerError) as e:
        sys.stderr.write("dc_visitor: %s\n" % e)
        return 1
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
