// Stop-step names and wait hints.
#include "service/control/stop_sequence.h"

const nv_stop_step_t kCentralStopSteps[] = {
    {"receivers", 3000},
    {"probe offline watch", 2000},
    {"event and flow stores", 5000},
    {"local probe (sweeps, poll, deliveries)", 20000},
    {"probe gateway", 12000},
    {"web interface", 10000},
    {"database", 5000},
    {"abandoned e-mail deliveries", 20000},
    {"releasing the service objects", 10000},
};
const size_t kCentralStopStepCount = sizeof kCentralStopSteps / sizeof kCentralStopSteps[0];
