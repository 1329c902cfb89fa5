// The OPC UA server of the "opcua" check's tests: security None, anonymous
// access, and the variable ns=1;s=Temp (a Double 21.5), listening on
// 127.0.0.1 at the port given as the first argument; its certificates go to
// the folder given as the second. Prints "ready" once it accepts clients.
"use strict";
const path = require("path");
const { OPCUAServer } = require("node-opcua-server");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");

const kSecurityModeNone = 1;
const kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const kDouble = 11;

async function main() {
  const port = Number(process.argv[2]);
  const pki = process.argv[3];
  const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    securityModes: [kSecurityModeNone],
    securityPolicies: [kSecurityPolicyNone],
    allowAnonymous: true,
    disableDiscovery: true,
    serverCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "own"), automaticallyAcceptUnknownCertificate: true }),
    userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "user"), automaticallyAcceptUnknownCertificate: true }),
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  addressSpace.getOwnNamespace().addVariable({
    organizedBy: addressSpace.rootFolder.objects,
    browseName: "Temp",
    nodeId: "s=Temp",
    dataType: "Double",
    value: { dataType: kDouble, value: 21.5 },
  });
  await server.start();
  console.log("ready");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
