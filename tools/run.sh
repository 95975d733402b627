#!/usr/bin/env bash
# The main job: builds (when needed), then starts a JVM on the server-side
# Java class (qz.imagebean.session.ImageBean), which loads build/bin/libVelqor.so
# and prints the server description the library answers (GetServerInfo).
# The library reads build/bin/Velqor.INI, a sample the first build writes,
# whose folders lie under build/run: nothing is written outside the build
# folder (a Velqor.INI in the system folder or JBOSS_HOME is not consulted).
# Only what it runs is built: the libraries and the Java classes (no tests,
# no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build --target Velqor velqor_classes velqor_sample_ini >/dev/null
if [ ! -f build/bin/Velqor.INI ]; then
  echo "build/bin/Velqor.INI is missing: the build writes it (cmake --build build)" >&2
  exit 1
fi
unset JBOSS_HOME
echo "Server description from build/bin/libVelqor.so (its log: build/bin/Velqor.log):"
exec java -Djava.library.path=build/bin -cp build/java/velqor.jar qz.imagebean.session.ImageBean
