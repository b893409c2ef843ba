#!/usr/bin/env bash
# Builds the typical use with a plain compiler command line and the flags
# pkg-config gives:
#
#   PKG_CONFIG_PATH=PREFIX/lib/pkgconfig tests/consumers/pkg-config/build.sh OUT
#
# CXX picks the compiler (c++ when unset).
set -euo pipefail
out=${1:?usage: build.sh OUTPUT}
here=$(cd "$(dirname "$0")" && pwd)
read -r -a flags <<<"$(pkg-config --cflags --libs kelocommon)"
"${CXX:-c++}" -std=c++17 -Wall -Wextra -Werror \
  "$here/../typical_use.cpp" -o "$out" "${flags[@]}"
