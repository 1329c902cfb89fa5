#!/usr/bin/python3
# Sends one NetFlow v9 datagram a minute for the minute it runs in and the
# four before it, each stamped 10 s into its minute, from 127.0.0.1 to every
# PORT given: a template and two data records, one entering interface 3 and
# leaving 7, one entering 7 and leaving 3, with byte counts that differ from
# minute to minute. Built with scapy. All of them are sent within the minute
# they end with (the receiver books an earlier minute's datagrams that come
# after that minute's first flush a minute later), so the script waits for
# the next minute when fewer than 10 s are left of this one once the
# datagrams are built. Prints that minute's start (Unix seconds).
# Usage: send_netflow_v9.py PORT...
import socket
import sys
import time

from scapy.fields import StrFixedLenField
from scapy.layers.netflow import (GetNetflowRecordV9, NetflowDataflowsetV9, NetflowFlowsetV9, NetflowHeader,
                                  NetflowHeaderV9, NetflowTemplateFieldV9, NetflowTemplateV9)

ports = [int(p) for p in sys.argv[1:]]

fields = [(8, 4), (12, 4), (7, 2), (11, 2), (4, 1), (1, 4), (2, 4), (10, 2), (14, 2), (22, 4), (21, 4)]
template = NetflowFlowsetV9(templates=[NetflowTemplateV9(
    templateID=256, fieldCount=len(fields),
    template_fields=[NetflowTemplateFieldV9(fieldType=t, fieldLength=n) for t, n in fields])])
Record = GetNetflowRecordV9(template)
uptime = 3600000


def record(src, dst, in_if, out_if, octets, packets):
    values = {"L4_SRC_PORT": 40000, "L4_DST_PORT": 443, "PROTOCOL": 6, "IN_BYTES": octets, "IN_PKTS": packets,
              "INPUT_SNMP": in_if, "OUTPUT_SNMP": out_if, "FIRST_SWITCHED": uptime - 2000,
              "LAST_SWITCHED": uptime - 1000}
    r = Record(IPV4_SRC_ADDR=src, IPV4_DST_ADDR=dst)
    for name, value in values.items():
        field = r.get_field(name)
        # scapy keeps some number fields as raw bytes, in network order
        setattr(r, name, value.to_bytes(field.sz, "big") if isinstance(field, StrFixedLenField) else value)
    return r


def datagrams(minute):
    out = []
    for i, start in enumerate(range(minute - 240, minute + 1, 60)):
        data = NetflowDataflowsetV9(templateID=256, records=[
            record("10.1.0.1", "10.2.0.1", 3, 7, 1500000 + 250000 * i, 1000 + i),
            record("10.2.0.1", "10.1.0.1", 7, 3, 400000 + 50000 * i, 300 + i)])
        packet = NetflowHeader(version=9) / NetflowHeaderV9(
            sysUptime=uptime, unixSecs=start + 10, packageSequence=i + 1, SourceID=1) / template / data
        out.append(bytes(packet))
    return out


while True:
    minute = int(time.time()) // 60 * 60
    payloads = datagrams(minute)
    left = minute + 60 - time.time()
    if left >= 10:
        break
    time.sleep(left + 0.5)

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
for payload in payloads:
    for port in ports:
        sock.sendto(payload, ("127.0.0.1", port))
print(minute, flush=True)
