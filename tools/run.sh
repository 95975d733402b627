#!/usr/bin/env bash
# The main job: builds (when needed), then starts a JVM on the server-side
# Java class (qz.imagebean.session.ImageBean), which loads build/bin/libVelqor.so
# and prints the server description the library answers (GetServerInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build >/dev/null
echo "Server description from build/bin/libVelqor.so (its log: build/bin/Velqor.log):"
exec java -Djava.library.path=build/bin -cp build/java/velqor.jar qz.imagebean.session.ImageBean
