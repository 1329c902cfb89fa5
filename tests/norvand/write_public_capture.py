#!/usr/bin/python3
# Writes a capture for the flow figures' console run: flows from six public
# senders (81.2.69.1 to .6) and one private one to 10.2.0.1, TCP to 443,
# sender N sending N * 10 packets of 400 bytes, stamped minutes ago so that
# the export lands in a finished minute. Usage: write_public_capture.py FILE
import sys
import time

from scapy.all import Ether, IP, TCP, wrpcap

packets = []
start = time.time() - 180
senders = ["81.2.69.%d" % i for i in range(1, 7)] + ["10.1.0.9"]
for n, src in enumerate(senders, start=1):
    for k in range(n * 10):
        p = Ether() / IP(src=src, dst="10.2.0.1") / TCP(sport=40000 + n, dport=443) / (b"x" * 360)
        p.time = start + n * 0.1 + k * 0.001
        packets.append(p)
wrpcap(sys.argv[1], packets)
