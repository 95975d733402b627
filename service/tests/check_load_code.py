#!/usr/bin/env python3
"""Checks that the library entry is the only code of Velqor that runs when
libVelqor.so is loaded: every other global object of the library is
constant-initialised, and the entry (velqor_globals.cpp) builds the rest by
explicit calls in their start-up order. So the order never depends on the
order in which objects are linked. Any other load-time function may only
register a destructor (storage that is constant-initialised but has a
destructor, even an empty one) or call the sanitizer runtime.
Prints the load-time functions found."""
import re
import subprocess
import sys

ENTRY = "_GLOBAL__sub_I_velqor_globals.cpp"
RUNTIME = ("frame_dummy", "register_tm_clones")
ALLOWED_CALLS = re.compile(r"<(__cxa_atexit|__(asan|tsan|ubsan|sanitizer)\w*|"
                           r"(asan|tsan)\.module_ctor)")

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


def only_registers(name):
    """Whether the load-time function `name` calls nothing but the registration
    of destructors or the sanitizer runtime."""
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn",
                           "--disassemble=" + name, library],
                          capture_output=True, text=True, check=True).stdout
    targets = re.findall(r"\s(?:call|jmp)\w*\s+[0-9a-f]+ <([^>+]+)", text)
    return all(target == name or ALLOWED_CALLS.match("<" + target)
               for target in targets)


others = [name for name in names
          if name != ENTRY and not name.startswith(RUNTIME) and not only_registers(name)]
if others:
    sys.exit("code other than the library entry runs at load: " + ", ".join(others))
if ENTRY not in names:
    sys.exit("the library entry does not run at load")
