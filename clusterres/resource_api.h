// The resource library interface between libnorvandclres.so and the
// program that drives it (the OCF resource agent): the version-1 entry
// table that `Startup` hands out, the status and log callbacks, and the
// resource parameters. Plain C, so that the agent finds `Startup` with
// dlsym. Not the library's own state (resource_entry.h).
#pragma once

#include <stdint.h>

extern "C" {

typedef void* RESID;
typedef void* RESOURCE_HANDLE;

// Log levels of the log callback.
enum { LOG_INFORMATION = 0, LOG_ERROR = 2 };

// Resource states (the cluster's numbers).
enum {
  kResourceOnline = 2,
  kResourceOffline = 3,
  kResourceFailed = 4,
  kResourceOnlinePending = 129,
  kResourceOfflinePending = 130
};

typedef struct nv_resource_status_t {
  uint32_t ResourceState;
  uint32_t CheckPoint;
  uint32_t WaitHint;
  void* EventHandle;
} nv_resource_status_t;

// The resource's settings, in place of its "Parameters" registry key:
// HealthCheckPort when the driver has a value for it.
typedef struct nv_resource_parameters_t {
  int32_t hasHealthCheckPort;
  uint32_t healthCheckPort;
} nv_resource_parameters_t;

// Non-zero asks the reporting worker to stop.
typedef uint32_t (*PSET_RESOURCE_STATUS_ROUTINE)(RESOURCE_HANDLE resource, nv_resource_status_t* status);
// format uses the insertion syntax "%1!s!" (a text), "%1!u!" (a number),
// "0x%1!08x!" (a number in hex); the arguments follow in order of their
// numbers, texts as const char*, numbers as unsigned int.
typedef void (*PLOG_EVENT_ROUTINE)(RESOURCE_HANDLE resource, int level, const char* format, ...);

typedef RESID (*POPEN_ROUTINE)(const char* resourceName, const nv_resource_parameters_t* parameters,
                               RESOURCE_HANDLE resource);
typedef void (*PCLOSE_ROUTINE)(RESID id);
typedef uint32_t (*PONLINE_ROUTINE)(RESID id, void** eventHandle);
typedef uint32_t (*POFFLINE_ROUTINE)(RESID id);
typedef void (*PTERMINATE_ROUTINE)(RESID id);
typedef int (*PIS_ALIVE_ROUTINE)(RESID id);

typedef struct nv_resource_v1_functions_t {
  POPEN_ROUTINE Open;
  PCLOSE_ROUTINE Close;
  PONLINE_ROUTINE Online;
  POFFLINE_ROUTINE Offline;
  PTERMINATE_ROUTINE Terminate;
  PIS_ALIVE_ROUTINE LooksAlive;
  PIS_ALIVE_ROUTINE IsAlive;
  void* Arbitrate;  // the four slots this resource leaves empty
  void* Release;
  void* ResourceControl;
  void* ResourceTypeControl;
} nv_resource_v1_functions_t;

typedef struct nv_resource_function_table_t {
  uint32_t TableSize;
  uint32_t Version;
  nv_resource_v1_functions_t V1Functions;
} nv_resource_function_table_t;

typedef uint32_t (*PSTARTUP_ROUTINE)(const char* resourceType, uint32_t minVersionSupported,
                                     uint32_t maxVersionSupported, PSET_RESOURCE_STATUS_ROUTINE setResourceStatus,
                                     PLOG_EVENT_ROUTINE logEvent, const nv_resource_function_table_t** functionTable);

// The exports.
__attribute__((visibility("default"))) uint32_t Startup(const char* resourceType, uint32_t minVersionSupported,
                                                        uint32_t maxVersionSupported,
                                                        PSET_RESOURCE_STATUS_ROUTINE setResourceStatus,
                                                        PLOG_EVENT_ROUTINE logEvent,
                                                        const nv_resource_function_table_t** functionTable);
// The calling thread's last error as an entry point left it (0 after a
// successful Open or Close, the failure's code after a failed Open).
__attribute__((visibility("default"))) uint32_t ResourceLastError(void);
}

constexpr uint32_t kResourceTableVersion = 0x100;
constexpr uint32_t kResourceTableSize = 88;
static_assert(sizeof(nv_resource_v1_functions_t) == kResourceTableSize, "the version-1 entry points");
