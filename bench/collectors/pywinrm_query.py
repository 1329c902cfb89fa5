#!/usr/bin/env python3
"""The other client of the WinRM query benchmark: Debian's python3-winrm
(winrm.Session(...).protocol) sends the same WQL Enumerate as ours to the
scripted endpoint N times and reads each answer's items with ElementTree,
logged in by the transport named last (basic unless given). Prints "queries <n> seconds <wall> cpu <process cpu seconds> rows <last>"."""
import sys
import time
import uuid
import xml.etree.ElementTree as ET

import winrm

url, user, password, ca, count, wql = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
transport = sys.argv[7] if len(sys.argv) > 7 else "basic"
protocol = winrm.Session(url, auth=(user, password), transport=transport, server_cert_validation="validate",
                         ca_trust_path=ca).protocol
N = "http://schemas.xmlsoap.org/ws/2004/09/enumeration"
W = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"


def envelope():
    return ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:n="%s" xmlns:w="%s"><s:Header>'
            '<a:To>%s</a:To><w:ResourceURI s:mustUnderstand="true">'
            'http://schemas.microsoft.com/wbem/wsman/1/wmi/root/cimv2/*</w:ResourceURI><a:ReplyTo><a:Address '
            's:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>'
            '</a:ReplyTo><a:Action s:mustUnderstand="true">%s/Enumerate</a:Action><w:MaxEnvelopeSize '
            's:mustUnderstand="true">4194304</w:MaxEnvelopeSize><a:MessageID>uuid:%s</a:MessageID>'
            '<w:OperationTimeout>PT0.500S</w:OperationTimeout></s:Header><s:Body><n:Enumerate>'
            '<w:OptimizeEnumeration/><w:MaxElements>64</w:MaxElements><w:Filter '
            'Dialect="http://schemas.microsoft.com/wbem/wsman/1/WQL">%s</w:Filter></n:Enumerate></s:Body>'
            '</s:Envelope>' % (N, W, url, N, uuid.uuid4(), wql))


rows = 0
t0, c0 = time.monotonic(), time.process_time()
for _ in range(count):
    answer = ET.fromstring(protocol.send_message(envelope()))
    items = answer.find(".//{%s}Items" % W)
    rows = 0 if items is None else len(items)
print("queries %d seconds %.6f cpu %.6f rows %d" % (count, time.monotonic() - t0, time.process_time() - c0, rows))
