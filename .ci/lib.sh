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
