#!/usr/bin/python3
# Writes a capture for the flows console's write tests: 10 TCP flows of three
# packets each from 10.1.0.N to 10.2.0.1 and the given port, every packet
# 140 bytes of IP (4200 bytes, 30 packets in all), stamped a few seconds ago
# so that the exports fall in the current minute. Usage: write_port_capture.py PORT FILE
import sys
import time

from scapy.all import Ether, IP, TCP, wrpcap

port = int(sys.argv[1])
packets = []
start = time.time() - 5
for i in range(10):
    for k in range(3):
        p = Ether() / IP(src="10.1.0.%d" % (i + 1), dst="10.2.0.1") / TCP(sport=40000 + i, dport=port) / (b"x" * 100)
        p.time = start + i * 0.01 + k * 0.001
        packets.append(p)
wrpcap(sys.argv[2], packets)
