// The once-per-process set-up of OpenSSL's algorithm tables: the default and
// legacy providers (old PKCS#12, PVK and traditional PEM ciphers, DES for
// SNMPv3 privacy live in the legacy one) and the library's error texts.
// Below every user of OpenSSL so the certificate code and the SNMP engine
// share one loader; not a TLS helper.
#pragma once

// Loads both providers once; safe to call from any thread before every use.
// A missing legacy module only loses the old ciphers.
void EnsureCryptoAlgorithms();
