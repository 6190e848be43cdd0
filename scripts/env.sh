# Sourced by ./run and ./test: the environment every build and test run uses. Programs
# started by ./run use the user's display; ./test adds the offscreen setting for itself.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vt-runtime-XXXXXX")
  export XDG_RUNTIME_DIR
fi
chmod 700 "$XDG_RUNTIME_DIR" 2>/dev/null || true
JOBS=$(nproc 2>/dev/null || echo 2)

# Optimised with line tables only (-g1): backtraces and profiles keep every function, file and
# line (inlined frames too), while compiling takes about a quarter less time than with the
# full debug information, and ./run and ./test build build/ with the same flags. Arguments
# given after the folder win.
vt_configure() {  # vt_configure <build-dir> [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "$@" >/dev/null
}
