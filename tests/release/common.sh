# Shared by the release checks: a scratch folder that goes with the script, and a copy of the working tree.

# check NAME: prints and counts one verdict; the script's exit code is the number of failed checks.
passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        failed=$((failed + 1))
    fi
}

# run_checker COMMAND...: runs a checker that prints its own "ok   "/"FAIL " verdicts and counts them; one
# that fails without saying why counts as one failure more.
run_checker() {
    local output status=0 line
    output=$("$@") || status=$?
    while IFS= read -r line; do
        echo "$line"
        case "$line" in
            "ok   "*) passed=$((passed + 1)) ;;
            "FAIL "*) failed=$((failed + 1)) ;;
        esac
    done <<<"$output"
    if [ "$status" -ne 0 ] && ! grep -q "^FAIL " <<<"$output"; then
        echo "FAIL $* (exit status $status)"
        failed=$((failed + 1))
    fi
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${RELEASE_CHECK_JOBS:-$(nproc)}
version=$(sed -n 's/^project(UpdateVeltraK4 VERSION \([0-9.]*\).*/\1/p' "$repo_root/CMakeLists.txt")
standin_firmware_version=$(sed -n 's/^set(VK_STANDIN_FIRMWARE_VERSION \([0-9.]*\))$/\1/p' "$repo_root/cmake/Firmware.cmake")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vk-release-XXXXXX")
# A script that starts helpers ends them in its own cleanup().
cleanup() { :; }
trap 'cleanup; rm -rf "$scratch"' EXIT

# copy_tree DEST: the sources as they stand now (committed or not, ignored files left out).
copy_tree() {
    mkdir -p "$1"
    (cd "$repo_root" && git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$1"
}
