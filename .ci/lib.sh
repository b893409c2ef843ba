# Shared by the CI steps: sourced, not run.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
JOBS=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS
export CTEST_PARALLEL_LEVEL=$JOBS

# ci_install PACKAGE...: installs the Debian packages that are missing,
# updating the package lists once per run. Waits for another install on the
# machine to end (the dpkg lock) instead of failing.
ci_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local marker=${KELOCOMMON_CI_APT_MARKER:-/tmp/kelocommon-ci-apt}
  if [ ! -e "$marker" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    touch "$marker"
  fi
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# ci_relwithdebinfo_tree: configures build-relwithdebinfo, the library alone,
# optimised with debugging information, warnings as errors. 22-abi.sh starts
# it afresh and 55-bindings.sh takes it as it is: configured again with the
# same options it changes nothing, and what is built is not built again.
ci_relwithdebinfo_tree() {
  cmake -S . -B build-relwithdebinfo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELOCOMMON_WARNINGS_AS_ERRORS=ON -DBUILD_TESTING=OFF \
    -DKELOCOMMON_BUILD_EXAMPLES=OFF -DKELOCOMMON_BUILD_BENCHMARKS=OFF \
    -DKELOCOMMON_BUILD_TOOLS=OFF >/dev/null
}
