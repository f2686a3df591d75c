#!/usr/bin/env bash
# Renews docs/screenshot.png, docs/reply-details.png and docs/run-view.png: the window during a
# run against the simulated device, and the run view of a longer one, drawn by a real X server
# (Xvfb) so it looks as it does on a desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
command -v xvfb-run >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xvfb xauth
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tolvaroch-screenshot
mkdir -p docs
xvfb-run -a -s "-screen 0 1280x800x24" build/tolvaroch-screenshot docs/screenshot.png \
    docs/reply-details.png docs/run-view.png
echo "docs/screenshot.png docs/reply-details.png docs/run-view.png"
