#!/bin/sh
# run.sh, the README's first command, builds every program the README then tells a newcomer to
# run: the window, the headless runner and the simulator.
# Usage: run_sh_check.sh SOURCE_DIR
targets="$(sed -n 's/^cmake --build .*--target //p' "$1/run.sh")"
for want in tolvaroch tolvaroch-cli devsim; do
    case " $targets " in
        *" $want "*) ;;
        *)
            echo "run.sh does not build $want; it builds: $targets" >&2
            exit 1
            ;;
    esac
done
