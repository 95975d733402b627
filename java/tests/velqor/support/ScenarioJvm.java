package velqor.support;

import java.nio.file.Path;
import java.util.Map;

/**
 * The environment of a JVM that a test harness starts on Velqor's natives:
 * the library's system folder, no application server, the run folder as
 * home (so no user settings file unless a scenario writes one), and UTF-8
 * for texts above ASCII on the command line and in the environment.
 * Stateless; any thread.
 */
public final class ScenarioJvm {
    private ScenarioJvm() {}

    public static void prepare(ProcessBuilder builder, Path folder, Path system) {
        Map<String, String> environment = builder.environment();
        environment.put("VELQOR_SYSTEM_DIR", system.toString());
        environment.remove("JBOSS_HOME");
        environment.put("HOME", folder.toString());
        environment.remove("HOMEDRIVE");
        environment.remove("HOMEPATH");
        environment.put("LC_ALL", "C.UTF-8");
    }
}
