#!/usr/bin/python3
# Writes the capture of the traffic report's console run: one-packet flows
# from 200 sources, as many as the store keeps in a minute at most: 79 in
# 8.0.0.0/8 (TCP to 443, DSCP 10), 100 in 5.0.0.0/8 (UDP to 53, DSCP 46), 20
# in 41.0.0.0/8 and one private source, all to 10.2.0.N, stamped a few
# seconds ago. softflowd reading a file stamps its exports with the time it
# sends them, so the flows fall in the current minutes whatever the packets'
# times. Usage: write_traffic_capture.py FILE
import sys
import time

from scapy.all import Ether, IP, TCP, UDP, wrpcap

packets = []
start = time.time() - 5


def flow(src, dst, l4, tos, size):
    p = Ether() / IP(src=src, dst=dst, tos=tos) / l4 / (b"x" * size)
    p.time = start + len(packets) * 0.0001
    packets.append(p)


for i in range(79):
    flow("8.8.0.%d" % (i + 1), "10.2.0.%d" % (i % 7 + 1), TCP(sport=40000 + i, dport=443), 0x28, 100 + i)
for i in range(100):
    flow("5.1.0.%d" % (i + 1), "10.2.0.1", UDP(sport=50000 + i, dport=53), 0xB8, 1200)
for i in range(20):
    flow("41.0.0.%d" % (i + 1), "10.2.0.2", TCP(sport=45000 + i, dport=443), 0, 1400)
flow("10.1.0.1", "10.2.0.3", TCP(sport=46000, dport=22), 0, 500)
wrpcap(sys.argv[1], packets)
