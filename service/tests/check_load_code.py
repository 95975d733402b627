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
OWN = re.compile(r"^(\(anonymous namespace\)::|LIBRARY_ENTRY|GLOBAL_OBJECT|_GLOBAL__sub_I_velqor|__static_initialization_and_destruction)")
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


def start_up_order():
    """The calls of ORDER made by the entry, in the order they come, following
    the entry's own helpers (not inlined in a debug build)."""
    text = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", library],
                          capture_output=True, text=True, check=True).stdout
    calls = {}
    current = None
    for line in text.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            current = header.group(1)
            calls[current] = []
        elif current is not None:
            target = re.search(r"\s(?:call|jmp)\w*\s+[0-9a-f]+ <(.*?)(?:\+0x[0-9a-f]+)?>$", line)
            if target:
                calls[current].append(target.group(1))
    seen = []
    visited = set()

    def walk(name, depth):
        visited.add(name)
        for target in calls.get(name, []):
            if any(target.startswith(step) for step in ORDER):
                seen.append(next(step for step in ORDER if target.startswith(step)))
            elif depth < 6 and target not in visited and OWN.match(target) and target in calls:
                walk(target, depth + 1)

    walk(ENTRY, 0)
    return seen


order = start_up_order()
print("start-up order: " + ", ".join(step.rstrip("(") for step in order))
if [step for step in order if step in ORDER] != ORDER:
    sys.exit("the library entry does not build the global objects in their order")
