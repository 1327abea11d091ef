# The one place that starts a virtual X display, for the scripts and for
# tests/support/with-display. Sourced, not run.

virtual_display_pid=""

# start_virtual_display SCREEN
# Starts a private Xvfb with one screen of SCREEN (WIDTHxHEIGHTxDEPTH) and
# exports DISPLAY naming it. Xvfb picks a free display number itself
# (-displayfd), so any number of these run side by side. Waits up to 10 s for
# the server; when it does not come up, says so and returns 1. The caller stops
# it with stop_virtual_display (an EXIT trap), as nothing else will.
start_virtual_display() {
    local fifo number=""
    fifo=$(mktemp -u /tmp/tessera-display.XXXXXX)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
    virtual_display_pid=$!
    read -r -t 10 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "$(basename "$0"): the virtual display did not start" >&2
        stop_virtual_display
        return 1
    fi
    export DISPLAY=":$number"
}

# stop_virtual_display: stops the server start_virtual_display started, if any.
stop_virtual_display() {
    if [ -n "$virtual_display_pid" ]; then
        kill "$virtual_display_pid" 2>/dev/null || true
        wait "$virtual_display_pid" 2>/dev/null || true
        virtual_display_pid=""
    fi
}
