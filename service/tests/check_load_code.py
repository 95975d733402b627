#!/usr/bin/env python3
"""Checks that the library entry is the only code of Velqor that runs when
libVelqor.so is loaded: every other global object of the library is
constant-initialised, and the entry (velqor_globals.cpp) builds the rest by
explicit calls in their start-up order. So the order never depends on the
order in which objects are linked. Any other load-time function may only
register a destructor (storage that is constant-initialised but has a
destructor, even an empty one) or call the sanitizer runtime.
Then shows the start-up order the entry builds: the calls it makes (through
its own helpers) to the constructors of the global objects and to the
server state's setup must come in the order of ORDER.
Prints the load-time functions found and the order seen."""
import re
import subprocess
import sys

ENTRY = "_GLOBAL__sub_I_velqor_globals.cpp"
RUNTIME = ("frame_dummy", "register_tm_clones")
# The start-up order: the driver registry, the image-file pool, the server
# state, then the entry's attach (the server state's setup).
ORDER = ["DriverRegistry::DriverRegistry(", "ImageFilePool::ImageFilePool(",
         "ServerState::ServerState(", "ServerState::Init("]
# Helpers of the entry whose calls count as the entry's own.
OWN = re.compile(r"^(void )?(\(anonymous namespace\)::|LIBRARY_ENTRY|GLOBAL_OBJECT|_GLOBAL__sub_I_velqor|__static_initialization_and_destruction)")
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

# The size of each function symbol, so that code without a symbol of its own
# after a function is not taken for part of it.
sizes = {}
for line in subprocess.run(["nm", "-S", "--defined-only", library], capture_output=True,
                           text=True, check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 4 and parts[2] in "tTwW":
        sizes[int(parts[0], 16)] = int(parts[1], 16)

# Every function of the library by address: its name and the calls (and
# jumps to other functions) it makes, as (address, name).
functions = {}
current = None
text = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", library],
                      capture_output=True, text=True, check=True).stdout
for line in text.splitlines():
    header_match = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
    if header_match:
        current = int(header_match.group(1), 16)
        functions[current] = (header_match.group(2), [])
        continue
    instruction = re.match(r"^\s+([0-9a-f]+):", line)
    if current is None or not instruction:
        continue
    if current in sizes and int(instruction.group(1), 16) >= current + sizes[current]:
        continue
    target = re.search(r"\s(?:call|jmp)\w*\s+([0-9a-f]+) <(.*?)(\+0x[0-9a-f]+)?>$", line)
    if target and not target.group(3):
        functions[current][1].append((int(target.group(1), 16), target.group(2)))

names = [functions.get(address, (hex(address), []))[0] for address in entries]
print("\n".join(names))


def only_registers(address, depth=0):
    """Whether the load-time function at address calls nothing but the
    registration of destructors or the sanitizer runtime (following the
    compiler's own static-initialisation helper of a debug build)."""
    for target, name in functions.get(address, ("", []))[1]:
        if target == address or ALLOWED_CALLS.match("<" + name):
            continue
        if name.startswith("__static_initialization_and_destruction") and depth < 2:
            if only_registers(target, depth + 1):
                continue
        return False
    return True


others = [name for address, name in zip(entries, names)
          if name != ENTRY and not name.startswith(RUNTIME) and not only_registers(address)]
if others:
    sys.exit("code other than the library entry runs at load: " + ", ".join(others))
if ENTRY not in names:
    sys.exit("the library entry does not run at load")


def start_up_order():
    """The calls of ORDER made by the entry, in the order they come, following
    the entry's own helpers (not inlined in a debug build)."""
    seen = []
    visited = set()

    def walk(address, depth):
        visited.add(address)
        for target, name in functions.get(address, ("", []))[1]:
            step = next((step for step in ORDER if name.startswith(step)), None)
            if step:
                seen.append(step)
            elif depth < 6 and target not in visited and OWN.match(name) and target in functions:
                walk(target, depth + 1)

    walk(entries[names.index(ENTRY)], 0)
    return seen


order = start_up_order()
print("start-up order: " + ", ".join(step.rstrip("(") for step in order))
if order != ORDER:
    sys.exit("the library entry does not build the global objects in their order")
