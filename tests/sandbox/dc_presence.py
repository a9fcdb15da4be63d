"""Where the direct-connection block goes in the presence notices the sandbox sends.

A contact's notice carries the block it sent in its status packet (TLV
0x0C: internal address, port, connection type, protocol version, cookie,
...) and its external address (TLV 0x0A). Servers have sent them in three
ways, and a client must cope with each:

    dc-ext    0x0C, then 0x0A (the default)
    ext-dc    0x0A, then 0x0C
    dc-only   0x0C, and no 0x0A at all
"""

import struct

DC_ORDERS = ("dc-ext", "ext-dc", "dc-only")
DEFAULT_DC_ORDER = "dc-ext"

TLV_DC = 0x000C
TLV_EXT_IP = 0x000A


def _type(t):
    return struct.unpack_from(">H", t)[0]


def arrange_dc_tlvs(tlvs, order):
    """The notice's TLVs (whole TLVs as bytes) with 0x0C and 0x0A placed as `order` says,
    where the first of them stood."""
    if order not in DC_ORDERS:
        raise ValueError("dc order %r: one of %s" % (order, ", ".join(DC_ORDERS)))
    dc = [t for t in tlvs if _type(t) == TLV_DC]
    ext = [t for t in tlvs if _type(t) == TLV_EXT_IP]
    at = next((i for i, t in enumerate(tlvs) if _type(t) in (TLV_DC, TLV_EXT_IP)), len(tlvs))
    rest = [t for t in tlvs if _type(t) not in (TLV_DC, TLV_EXT_IP)]
    placed = {"dc-ext": dc + ext, "ext-dc": ext + dc, "dc-only": dc}[order]
    return rest[:at] + placed + rest[at:]
