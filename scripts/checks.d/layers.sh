#!/usr/bin/env bash
# The folders keep the layers of the README's Layout section: every include
# points to a lower layer (or is one the README lists, with why), no include
# circle spans two top-level folders, and the libraries of the CMake lists
# link no higher folder and form no cycle, by their links or by the includes
# between their files (scripts/lib/layers.py). Reads the tree; needs no build.
# The check's own test (on small trees of its own) runs first.
source "$(dirname "$0")/../lib/common.sh"
python3 "$NV_ROOT/scripts/lib/layers_test.py"
python3 "$NV_ROOT/scripts/lib/layers.py" "$NV_ROOT"
