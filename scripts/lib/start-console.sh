#!/usr/bin/env bash
# Starts the built norvand in console mode. The data home lives under the
# checkout (var/) unless the operator configured one.
set -euo pipefail
NV_ROOT=${NV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
NV_BUILD=${NV_BUILD:-$NV_ROOT/build}
mkdir -p "$NV_ROOT/var"
exec "$NV_BUILD/service/norvand" -console "$@"
