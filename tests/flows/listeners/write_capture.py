#!/usr/bin/python3
# Writes the capture the flow exporters of the listener tests read: 40 flows
# of three packets each, TCP to 443 and UDP to 53, from 10.1.0.N to 10.2.0.M,
# DSCP 10, stamped a few seconds ago so that the exports fall in the current
# minutes. Usage: write_capture.py FILE
import sys
import time

from scapy.all import Ether, IP, TCP, UDP, wrpcap

packets = []
start = time.time() - 5
for i in range(40):
    for k in range(3):
        l4 = TCP(sport=40000 + i, dport=443) if i % 2 == 0 else UDP(sport=50000 + i, dport=53)
        p = Ether() / IP(src="10.1.0.%d" % (i + 1), dst="10.2.0.%d" % (i % 7 + 1), tos=0x28) / l4 / (b"x" * (100 + i))
        p.time = start + i * 0.01 + k * 0.001
        packets.append(p)
wrpcap(sys.argv[1], packets)
