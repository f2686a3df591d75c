#!/usr/bin/env bash
# Runs a command where no serial device of this machine is visible: in a private mount namespace
# whose /dev holds only what Wine and the tests need (null, zero, full, random, urandom, ptmx, pts, shm)
# and nothing else. Wine maps a COM port it has no registry entry for to /dev/ttyS<N-1> and, at
# start, scans /dev/ttyS* for ports; here there are none, and /dev/ttyS0 (often the system
# console) can never be opened by anything started inside.
#   tools/windows/sandbox.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${TOLV_SANDBOX:-}" != inside ]; then
    exec unshare --mount --propagation private env TOLV_SANDBOX=inside "$0" "$@"
fi
newdev="$(mktemp -d /tmp/tolv-dev.XXXXXX)"
mount -t tmpfs -o mode=0755,size=1m tolv-dev "$newdev"
for node in null zero full random urandom; do
    if [ -e "/dev/$node" ]; then
        touch "$newdev/$node"
        mount --bind "/dev/$node" "$newdev/$node"
    fi
done
mkdir "$newdev/pts" "$newdev/shm"
mount --bind /dev/pts "$newdev/pts"
mount -t tmpfs -o mode=1777 tolv-shm "$newdev/shm"
# The kernel finds the pty instance of /dev/ptmx through the "pts" beside it, which this /dev
# would not give a bind-mounted node; the instance's own ptmx is the sure way.
ln -s pts/ptmx "$newdev/ptmx"
ln -s /proc/self/fd "$newdev/fd"
ln -s /proc/self/fd/0 "$newdev/stdin"
ln -s /proc/self/fd/1 "$newdev/stdout"
ln -s /proc/self/fd/2 "$newdev/stderr"
mount --move "$newdev" /dev
rmdir "$newdev" 2>/dev/null || true
if compgen -G '/dev/ttyS*' >/dev/null || compgen -G '/dev/ttyUSB*' >/dev/null; then
    echo "sandbox: serial devices still visible, refusing to run" >&2
    exit 1
fi
exec "$@"
