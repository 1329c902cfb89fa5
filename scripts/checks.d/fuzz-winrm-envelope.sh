#!/usr/bin/env bash
# Builds the WS-Management answer reader's fuzz target with clang in a build
# folder of its own and runs it for a bounded time from a few answer shapes;
# a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
S='<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:n="http://schemas.xmlsoap.org/ws/2004/09/enumeration" xmlns:w="http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><s:Body>'
E='</s:Body></s:Envelope>'
nv_fuzz_check_seeded fuzz_winrm_envelope \
  "$S<n:EnumerateResponse><n:EnumerationContext>uuid:1</n:EnumerationContext><w:Items><p:C xmlns:p=\"u\"><p:A>1</p:A><p:B xsi:nil=\"true\"/><p:A>2</p:A></p:C></w:Items></n:EnumerateResponse>$E" \
  "$S<n:PullResponse><n:Items><w:XmlFragment><Name>x</Name></w:XmlFragment></n:Items><n:EndOfSequence/></n:PullResponse>$E" \
  "$S<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>w:TimedOut</s:Value></s:Subcode></s:Code><s:Detail><f:WSManFault xmlns:f=\"f\" Code=\"2150858793\"><f:Message><f:ProviderFault><p:error_Code xmlns:p=\"e\">2147749904</p:error_Code></f:ProviderFault></f:Message></f:WSManFault></s:Detail></s:Fault>$E"
