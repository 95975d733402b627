package velqor.harness;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The scenarios of the preview road (RoadScenarios), each in a JVM of its
 * own, with an ini file whose folders lie in the scenario's folder.
 */
final class RoadHarness {
    private RoadHarness() {}

    static final String INI = "[Setup]\r\nWebRootPath=web\r\nHighresPath=images\r\nCadPath=cad\r\n"
            + "HttpPath=http://host/\r\n[UserSettings]\r\nDefault=abc\r\n"
            + "[ApplicationSettings]\r\nConfig=xyz\r\n";

    static List<Harness.Run> runs() throws Exception {
        List<Harness.Run> runs = new ArrayList<>();
        for (String scenario : new String[] {"simplenatives", "road", "cancel", "previewthreads"})
            runs.add(Harness.run(scenario, INI, Map.of()));
        return runs;
    }
}
