# The Linux lock's protocol as a model (sync/model/section.pml), checked by
# spin on x86-TSO and a weaker ARM-like order: no error in the protocol, and
# each planted fault found (sync/model/check.sh).
source .ci/lib.sh
ci_install spin gcc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash sync/model/check.sh "$work"
