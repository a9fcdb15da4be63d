"""What the session server does with each SNAC a client sends, and presence.

A mixin of the Sandbox: every handler runs on the connection's reader
thread with the server lock held, and only queues what it sends.
"""

import time

import server_packets as P
from dc_presence import arrange_dc_tlvs
from rate_meter import RateMeter
from flap import ProtocolError, Reader, parse_tlvs, parse_uin, snac, tlv_map, u16, uin_str


def _privacy_handler(target, add):
    """Handler of 9/5..9/8: add to or remove from the visible or invisible list."""
    def handler(self, s, reqid, body):
        entries = set(self._read_uin_list(body))
        lst = s.visible if target == "visible" else s.invisible
        if add:
            lst |= entries
        else:
            lst -= entries
        if s.state == "ready":
            self._announce(s)
    return handler


class SessionHandlers:
    def _family_versions(self, s, reqid, body):
        r = Reader(body)
        pairs = []
        while r.remaining() >= 4:
            pairs.append((r.u16(), r.u16()))
        if r.remaining():
            raise ProtocolError("odd family versions body")
        s.send(P.family_versions(pairs, reqid))
        if self.motd:
            s.send(P.motd())

    def _rate_request(self, s, reqid, body):
        s.send(P.rate_info(reqid, self.rates, self.rate_layout))
        if self.rates is not None:
            s.meter = RateMeter(self.rates, time.monotonic())

    def _rate_ack(self, s, reqid, body):
        if len(body) % 2:
            raise ProtocolError("odd rate acknowledgement")

    def _self_info(self, s, reqid, body):
        s.send(P.self_info(s.uin, s.status, s.signon, reqid))

    def _idle(self, s, reqid, body):
        s.idle = Reader(body).u32()
        if s.state == "ready":
            self._announce(s)

    def _set_status(self, s, reqid, body):
        for t, v in parse_tlvs(body):
            if t == 0x0006:
                if len(v) != 4:
                    raise ProtocolError("status TLV of %d bytes" % len(v))
                s.status = int.from_bytes(v, "big")
            elif t == 0x000C:
                if len(v) != 37:
                    self.anomaly("session %d: direct-connection block of %d bytes"
                                 % (s.uin, len(v)))
                s.dc = v
        if s.state == "ready":
            self._announce(s)

    def _client_ready(self, s, reqid, body):
        if s.state == "ready":
            return
        s.state = "ready"
        s.signon = int(time.time())
        self.changed.notify_all()
        self.log("session %d: ready" % s.uin)
        self._show_contacts(s, s.contacts)
        self._announce(s)

    def _location_rights(self, s, reqid, body):
        s.send(P.location_rights(reqid))

    def _capabilities(self, s, reqid, body):
        caps = tlv_map(body).get(0x0005, b"")
        if len(caps) % 16:
            raise ProtocolError("capability block of %d bytes" % len(caps))
        s.caps = caps
        if s.state == "ready":
            self._announce(s)

    def _buddy_rights(self, s, reqid, body):
        s.send(P.buddy_rights(reqid))

    def _read_uin_list(self, body):
        r = Reader(body)
        out = []
        while r.remaining():
            out.append(parse_uin(r.str8()))
        return out

    def _add_contacts(self, s, reqid, body):
        added = [u for u in self._read_uin_list(body) if u not in s.contacts]
        s.contacts.extend(added)
        if s.state == "ready":
            self._show_contacts(s, added)

    def _remove_contacts(self, s, reqid, body):
        for u in self._read_uin_list(body):
            if u in s.contacts:
                s.contacts.remove(u)
            o = self.sessions.get(u)
            if o is not None:
                o.shown_to.discard(s.uin)

    def _icbm_params_set(self, s, reqid, body):
        if len(body) != 16:
            self.anomaly("session %d: ICBM parameters of %d bytes" % (s.uin, len(body)))

    def _icbm_params_request(self, s, reqid, body):
        s.send(P.icbm_params(reqid))

    def _privacy_rights(self, s, reqid, body):
        s.send(P.privacy_rights(reqid))

    def _message(self, s, reqid, body):
        r = Reader(body)
        cookie = r.take(8)
        channel = r.u16()
        rcpt_text = r.str8()
        tlvs = tlv_map(r.rest())
        try:
            rcpt = parse_uin(rcpt_text)
        except ProtocolError:
            self.anomaly("session %d: message to %r" % (s.uin, rcpt_text))
            s.send(P.icbm_error(0x0004, reqid))
            return
        if s.state != "ready":
            self.anomaly("session %d: message before client ready" % s.uin)
        if channel == 1:
            block = tlvs.get(0x0002)
        elif channel in (2, 4):
            block = tlvs.get(0x0005)
        else:
            block = None
        if block is None:
            self.anomaly("session %d: channel-%d message without its data TLV" % (s.uin, channel))
            s.send(P.icbm_error(0x000E, reqid))
            return
        target = self.sessions.get(rcpt)
        if target is not None and target.state == "ready":
            if channel == 1:
                self._check_message_block(s, block)
                out = P.incoming_ch1(cookie, s.uin, block, P.sender_tlvs(s.status, s.signon))
            elif channel == 2:
                out = P.incoming_ch2(cookie, s.uin, block, P.sender_tlvs(s.status, s.signon))
            else:
                out = P.incoming_ch4(cookie, s.uin, block)
            target.send(out)
            self.log("session %d: channel-%d message relayed to %d" % (s.uin, channel, rcpt))
        elif rcpt in self.accounts and 0x0006 in tlvs and channel in (1, 4):
            self._store_offline(s.uin, rcpt, channel, block)
        else:
            s.send(P.icbm_error(0x0004, reqid))
            return
        if 0x0003 in tlvs:
            s.send(P.server_ack(cookie, channel, rcpt, reqid))

    def _check_message_block(self, s, block):
        try:
            parts = tlv_map(block)
            if 0x0101 not in parts or len(parts[0x0101]) < 4:
                raise ProtocolError("no text fragment")
        except ProtocolError as e:
            self.anomaly("session %d: malformed channel-1 message block (%s): %s"
                         % (s.uin, e, block.hex()))

    def _store_offline(self, sender, rcpt, channel, block):
        try:
            if channel == 1:
                frag = tlv_map(block)[0x0101]
                msgtype, msgflags, text = 1, 0, frag[4:]
            else:
                r = Reader(block)
                r.u32le()
                msgtype, msgflags, text = r.u8(), r.u8(), r.zstr_le()
        except (KeyError, ProtocolError):
            self.anomaly("offline message from %d to %d not understood" % (sender, rcpt))
            return
        lt = time.localtime()
        when = (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min)
        self.offline_store.setdefault(rcpt, []).append((sender, when, msgtype, msgflags, text))
        self.log("message from %d stored for offline %d" % (sender, rcpt))

    def _client_ack(self, s, reqid, body):
        r = Reader(body)
        cookie = r.take(8)
        channel = r.u16()
        rcpt = parse_uin(r.str8())
        rest = r.rest()
        target = self.sessions.get(rcpt)
        if target is not None and target.state == "ready":
            target.send(snac(0x0004, 0x000B, cookie + u16(channel) + uin_str(s.uin) + rest))

    def _meta_request(self, s, reqid, body):
        block = tlv_map(body).get(0x0001)
        if block is None:
            raise ProtocolError("meta request without TLV 1")
        r = Reader(block)
        length = r.u16le()
        if length != r.remaining():
            self.anomaly("session %d: meta chunk length %d for %d bytes"
                         % (s.uin, length, r.remaining()))
        owner, mtype, mseq = r.u32le(), r.u16le(), r.u16le()
        if owner != s.uin:
            self.anomaly("session %d: meta request for UIN %d" % (s.uin, owner))
        if mtype == P.META_REQ_OFFLINE:
            for sender, when, msgtype, msgflags, text in self.offline_store.get(s.uin, []):
                s.send(P.meta_reply(s.uin, P.META_OFFLINE_MSG, mseq,
                                    P.offline_msg_data(sender, when, msgtype, msgflags, text),
                                    reqid, P.SNAC_FLAG_MORE))
            s.send(P.meta_reply(s.uin, P.META_OFFLINE_END, mseq, P.offline_end_data(), reqid))
            s.offline_requested = True
        elif mtype == P.META_REQ_OFFLINE_DELETE:
            self.offline_store.pop(s.uin, None)
        else:
            self.anomaly("session %d: unhandled meta request 0x%04X" % (s.uin, mtype))

    SNAC_HANDLERS = {
        (0x0001, 0x0017): _family_versions,
        (0x0001, 0x0006): _rate_request,
        (0x0001, 0x0008): _rate_ack,
        (0x0001, 0x000E): _self_info,
        (0x0001, 0x0011): _idle,
        (0x0001, 0x001E): _set_status,
        (0x0001, 0x0002): _client_ready,
        (0x0002, 0x0002): _location_rights,
        (0x0002, 0x0004): _capabilities,
        (0x0003, 0x0002): _buddy_rights,
        (0x0003, 0x0004): _add_contacts,
        (0x0003, 0x0005): _remove_contacts,
        (0x0004, 0x0002): _icbm_params_set,
        (0x0004, 0x0004): _icbm_params_request,
        (0x0004, 0x0006): _message,
        (0x0004, 0x000B): _client_ack,
        (0x0009, 0x0002): _privacy_rights,
        (0x0009, 0x0005): _privacy_handler("visible", True),
        (0x0009, 0x0006): _privacy_handler("visible", False),
        (0x0009, 0x0007): _privacy_handler("invisible", True),
        (0x0009, 0x0008): _privacy_handler("invisible", False),
        (0x0015, 0x0002): _meta_request,
    }

    # --- presence (lock held) -----------------------------------------------------

    def _announce(self, owner):
        """Tell every ready watcher of owner what it may now see of owner."""
        if owner.state != "ready":
            return
        for w in list(self.sessions.values()):
            if w is owner or w.state != "ready" or owner.uin not in w.contacts:
                continue
            if owner.visible_to(w.uin):
                w.send(P.presence_online(owner.uin, self._presence_tlvs(owner)))
                owner.shown_to.add(w.uin)
            elif w.uin in owner.shown_to:
                w.send(P.presence_offline(owner.uin))
                owner.shown_to.discard(w.uin)

    def _presence_tlvs(self, owner):
        return arrange_dc_tlvs(owner.presence_tlvs(), self.dc_order)

    def _show_contacts(self, watcher, uins):
        for u in uins:
            o = self.sessions.get(u)
            if o is None or o is watcher or o.state != "ready" or not o.visible_to(watcher.uin):
                continue
            watcher.send(P.presence_online(o.uin, self._presence_tlvs(o)))
            o.shown_to.add(watcher.uin)
