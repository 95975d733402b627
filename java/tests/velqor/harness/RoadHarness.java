package velqor.harness;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The scenarios of the preview road (RoadScenarios), each in a JVM of its
 * own, with an ini file whose folders lie in the scenario's folder.
 */
final class RoadHarness {
    private RoadHarness() {}

    static final String INI = "[Setup]\r\nWebRootPath=web\r\nHighresPath=images\r\nCadPath=cad\r\n"
            + "HttpPath=http://host/\r\n[UserSettings]\r\nDefault=abc\r\n"
            + "[ApplicationSettings]\r\nConfig=xyz\r\n";

    /** Prints the figures a scenario reports (its lines that start with its name). */
    static void report(Harness.Run run, String scenario) {
        for (String line : run.output.split("\n"))
            if (line.startsWith(scenario + ": ")) System.out.println(line);
    }

    static List<Harness.Run> runs() throws Exception {
        List<Harness.Run> runs = new ArrayList<>();
        for (String scenario : new String[] {"simplenatives", "road", "cancel", "previewthreads", "rewrite",
                "specialfiles"})
            runs.add(Harness.run(scenario, INI, Map.of()));
        report(runs.get(runs.size() - 2), "rewrite");
        // Swap files in a temporary folder of its own, which must be empty
        // once the process has ended.
        Path temporary = Files.createTempDirectory("velqor_tmp_");
        try {
            Harness.Run swap = Harness.run("swapfiles", INI, Map.of("TMPDIR", temporary.toString()));
            runs.add(swap);
            report(swap, "swapfiles");
            try (Stream<Path> left = Files.list(temporary)) {
                List<String> names = left.map(p -> p.getFileName().toString()).sorted().toList();
                Harness.check(names.isEmpty(), "swapfiles: left in the temporary folder: " + names);
            }
            Harness.expectTail("swapfiles", swap.log(), List.of("Closing", "Close Log"));
        } finally {
            Harness.remove(temporary);
        }
        return runs;
    }
}
