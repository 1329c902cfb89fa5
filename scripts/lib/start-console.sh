#!/usr/bin/env bash
# Starts the built norvand in console mode. The data home lives under the
# checkout (var/) unless the operator configured one.
set -euo pipefail
NV_ROOT=${NV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
NV_BUILD=${NV_BUILD:-$NV_ROOT/build}
export NORVANE_DATA_HOME=${NORVANE_DATA_HOME:-$NV_ROOT/var}
mkdir -p "$NORVANE_DATA_HOME"
exec "$NV_BUILD/service/norvand" -console "$@"
