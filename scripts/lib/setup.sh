# Shared by the scripts: install what is missing, build.
# Sourced, not run.

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# The one package installer of every script. apt-get waits up to 10 min for
# dpkg's lock (another install on this machine); the flock on a lock file
# shared with the other builds here keeps two `apt-get update` runs, which
# that wait does not cover, from failing each other.
apt_lock=/tmp/apt.lock

apt_get() {
    as_root flock "$apt_lock" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 -qq "$@"
}

# install_packages [PACKAGE...]: installs those of the packages (default:
# the list in scripts/deps) that are not installed yet.
install_packages() {
    if [ $# = 0 ]; then
        set -- $(grep -v '^#' "$root/scripts/deps")
    fi
    missing=""
    for package in "$@"; do
        case "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" in
        *"install ok installed"*) ;;
        *) missing="$missing $package" ;;
        esac
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    apt_get update
    # shellcheck disable=SC2086
    apt_get install -y --no-install-recommends $missing
}

# configure_tree DIR [CMAKE-ARGS...]: configures DIR (the arguments are kept
# in its cache from one run to the next).
configure_tree() {
    dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" $launcher "$@" >/dev/null
}

# Compilations are kept by ccache: a second run, or another clone of the
# tree (paths are taken relative to it), compiles only what changed.
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    export CCACHE_BASEDIR="$root"
    # Debug information then names the folder of the first clone compiled.
    export CCACHE_NOHASHDIR=true
fi

# build_tree DIR [CMAKE-ARGS...]: configures and builds all of DIR.
build_tree() {
    configure_tree "$@"
    cmake --build "$root/$1" -j "$jobs"
}

# The fuzz targets (tests/fuzz): "datagram", the datagram path, and
# "capture", a capture file through fanview-web's index and fetch. Their own
# build folder, with clang++; each has its seeds in tests/fuzz/corpus/TARGET.
fuzz_targets="datagram capture"
fuzz_findings="$root/build-fuzz/findings"

# is_fuzz_target WORD: true when WORD names a fuzz target.
is_fuzz_target() {
    case " $fuzz_targets " in *" $1 "*) return 0 ;; *) return 1 ;; esac
}

# build_fuzzers TARGET...: builds those fuzz targets.
build_fuzzers() {
    cmake -S "$root" -B "$root/build-fuzz" $launcher -DCMAKE_CXX_COMPILER=clang++ -DFANVIEW_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    programs=""
    for target in "$@"; do programs="$programs ${target}_fuzzer"; done
    # shellcheck disable=SC2086
    cmake --build "$root/build-fuzz" -j "$jobs" --target $programs
}

# run_fuzzer TARGET SECONDS CORPUS [LIBFUZZER-OPTIONS...]: fuzzes TARGET for
# SECONDS, starting from CORPUS and its seeds in tests/fuzz/corpus/TARGET; new
# inputs go into CORPUS, a finding into build-fuzz/findings/ (named after the
# target). One process (the machine's cores are shared). It works in a
# scratch directory, where the calibration log writes; fails on any finding.
run_fuzzer() {
    target=$1
    seconds=$2
    corpus=$3
    shift 3
    mkdir -p "$corpus" "$fuzz_findings"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/fanview-fuzz.XXXXXX")
    status=0
    (cd "$scratch" && "$root/scripts/netns-run" "$root/build-fuzz/tests/fuzz/${target}_fuzzer" \
        -max_total_time="$seconds" -max_len=131072 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$fuzz_findings/$target-" "$@" "$corpus" "$root/tests/fuzz/corpus/$target") \
        || status=$?
    rm -rf "$scratch"
    if [ "$status" != 0 ]; then
        echo "The $target fuzzer found a fault (exit status $status); the input is in $fuzz_findings/." >&2
        echo "Fix it, then add the input to tests/fuzz/corpus/$target as a regression case." >&2
        return "$status"
    fi
}
