# The one way the test scripts tell a check: sourced, it gives `check <description> <command...>`,
# which runs the command, prints "ok" or "FAIL" with the description and counts the failures in
# `fails`; each script decides at its end what `fails` makes of its exit status.
fails=0
check() { # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else
        echo "FAIL $what"
        fails=$((fails + 1))
    fi
}
