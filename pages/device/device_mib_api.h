// The device controller's MIB handlers: "/api/mib/upload" takes MIB texts or
// zip archives into the folder of uploaded MIBs and recompiles the uploaded
// store; "/api/mib/list" lists that store's modules, largest first. Uploads
// never overlap: one process-wide lock is held from the first file to the
// answer. The checks and the compiler are the MIB subsystem's (mibs/).
#pragma once

#include <cstdint>

class CDBU;
class CWebRequest;

int HandleMibUpload(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int HandleMibList(CWebRequest* request);
