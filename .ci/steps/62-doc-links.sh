# Every relative link of the README and the guides resolves, anchors too.
source .ci/lib.sh
command -v python3 >/dev/null || ci_install python3
python3 scripts/check-doc-links
