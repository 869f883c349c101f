#!/usr/bin/env bash
# Sets up the machine, builds tarvel and runs it on a generated working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-demo-XXXXXX")
echo "demo working directory: $work"
cd "$work"
"$OLDPWD/build/release/tarvel"
echo "exit status: $?"
ls -l "$work"
