#!/usr/bin/env bash
# Platform switches belong below the device layer: platform/ and device/.
# Everything else (the core, the simulator, the command line, the window)
# builds unchanged on Linux and Windows. Fails on any #if/#ifdef/#ifndef or
# #elif outside those two folders in product code.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
found="$(grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b' \
    --include='*.cpp' --include='*.h' --include='*.hpp' \
    app cli firmware image job link sim || true)"
if [ -n "$found" ]; then
    echo "Platform switches outside platform/ and device/:" >&2
    echo "$found" >&2
    exit 1
fi
echo "platform switches: only in platform/ and device/"
