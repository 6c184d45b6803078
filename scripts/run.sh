#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvelle (arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh -DORVELLE_TESTS=OFF
exec build/bin/Orvelle "$@"
