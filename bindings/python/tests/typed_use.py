"""Typical typed use of the package, which mypy --strict must accept (CI);
run, it prints what it read."""

from typing import Dict, List

import kelocommon

r = kelocommon.Record()
r.parse(b"CMD=login;user=alice")
r["retries"] = "3"
if "absent" not in r and b"user" in r:
    user: bytes = r[b"user"]
keys: List[bytes] = list(r)
entries: Dict[bytes, bytes] = dict(r)
fields = kelocommon.str_to_time("2014-05-29 09:41:32")
year: int = fields.year if fields else 0
print(kelocommon.implementation, bytes(r), r.get("x", b""), year, keys, entries)
