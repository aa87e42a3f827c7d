# Shared by scripts/test and scripts/demo: install what is missing, build.
# Sourced, not run.

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages in scripts/deps that are not installed yet.
install_packages() {
    missing=""
    for package in $(grep -v '^#' "$root/scripts/deps"); do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
        esac
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
    fi
}

# build_tree DIR [CMAKE-ARGS...]: configures (once) and builds DIR.
build_tree() {
    dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

# The datagram fuzzer: its own build folder, with clang++.
fuzzer="$root/build-fuzz/tests/fuzz/datagram_fuzzer"
fuzz_findings="$root/build-fuzz/findings"

build_fuzzer() {
    cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DFANVIEW_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build-fuzz" -j "$jobs" --target datagram_fuzzer
}

# run_fuzzer SECONDS CORPUS [LIBFUZZER-OPTIONS...]: fuzzes the datagram path
# for SECONDS, starting from CORPUS and the seeds in tests/fuzz/corpus; new
# inputs go into CORPUS, a finding into build-fuzz/findings/. One process
# (the machine's cores are shared). It works in a scratch directory, where
# the calibration log writes; fails on any finding.
run_fuzzer() {
    seconds=$1
    corpus=$2
    shift 2
    mkdir -p "$corpus" "$fuzz_findings"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/fanview-fuzz.XXXXXX")
    status=0
    (cd "$scratch" && "$root/scripts/netns-run" "$fuzzer" -max_total_time="$seconds" -max_len=131072 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$fuzz_findings/" "$@" "$corpus" "$root/tests/fuzz/corpus") \
        || status=$?
    rm -rf "$scratch"
    if [ "$status" != 0 ]; then
        echo "The fuzzer found a fault (exit status $status); the input is in $fuzz_findings/." >&2
        echo "Fix it, then add the input to tests/fuzz/corpus as a regression case." >&2
        return "$status"
    fi
}
