#!/usr/bin/python3
# Writes the capture of the probe-site flow run: twelve TCP talkers
# 10.20.0.N (N = 1..12) to 10.30.0.1:443, talker N sending N packets of
# 100*N payload bytes, and one UDP talker 10.20.1.1 to 10.30.0.2:53 with
# DSCP 46, so that the top ten talkers are unambiguous. softflowd reading
# a file stamps its exports with the time it sends them.
# Usage: write_site_flows.py FILE
import sys
import time

from scapy.all import Ether, IP, TCP, UDP, wrpcap

packets = []
start = time.time() - 5
for n in range(1, 13):
    for k in range(n):
        p = Ether() / IP(src="10.20.0.%d" % n, dst="10.30.0.1") / TCP(sport=41000 + n, dport=443) / (b"x" * (100 * n))
        p.time = start + len(packets) * 0.001
        packets.append(p)
for k in range(3):
    p = Ether() / IP(src="10.20.1.1", dst="10.30.0.2", tos=0xB8) / UDP(sport=53000, dport=53) / (b"q" * 60)
    p.time = start + len(packets) * 0.001
    packets.append(p)
wrpcap(sys.argv[1], packets)
