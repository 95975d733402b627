#!/usr/bin/env python3
"""Checks that the library entry's object file is built last when
libVelqor.so loads: the last entry of its .init_array must be the
initialiser of velqor_globals.cpp (objects are built in link order)."""
import re
import subprocess
import sys

library = sys.argv[1]
dump = subprocess.run(["readelf", "-W", "-x", ".init_array", library],
                      capture_output=True, text=True, check=True).stdout
data = bytearray()
for line in dump.splitlines():
    match = re.match(r"\s+0x[0-9a-f]+ ((?:[0-9a-f]{8} ?){1,4})", line)
    if match:
        data += bytes.fromhex(match.group(1).replace(" ", ""))
entries = [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)]
symbols = {}
for line in subprocess.run(["nm", library], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols.setdefault(int(parts[0], 16), parts[2])
names = [symbols.get(address, hex(address)) for address in entries]
print("\n".join(names))
if not names or not names[-1].startswith("_GLOBAL__sub_I_velqor_globals"):
    sys.exit("the library entry is not built last")
