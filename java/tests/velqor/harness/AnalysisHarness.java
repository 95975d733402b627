package velqor.harness;

import velqor.support.ScenarioJvm;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The image analysis scenarios (GetImageInfo, the ZRL export, pixel arrays),
 * each in a JVM of its own (-Xcheck:jni) on a private copy of the build's
 * libraries, with the test images made by outside tools in that folder.
 *
 * Argument: the output folder of the build.
 */
public final class AnalysisHarness {
    private static final List<String> failures = new ArrayList<>();

    static Path run(Path bin, String scenario) throws Exception {
        Path folder = Files.createTempDirectory("velqor_analysis_");
        try (Stream<Path> libraries = Files.list(bin)) {
            for (Path library : (Iterable<Path>) libraries.filter(p -> p.toString().endsWith(".so"))::iterator)
                Files.copy(library, folder.resolve(library.getFileName()), StandardCopyOption.COPY_ATTRIBUTES);
        }
        Path images = Files.createDirectory(folder.resolve("images"));
        // Scenarios named "...mirror" run with the mirror mode 1 (flip x),
        // "...mirrortb" with the TIFF mirror mode 16 (flip y).
        String mode = scenario.endsWith("mirror") ? "1" : scenario.endsWith("mirrortb") ? "16" : null;
        String mirror = mode != null ? "[Kintrova]\r\nMode=" + mode + "\r\n" : "";
        Files.writeString(folder.resolve("Velqor.INI"),
                "[Setup]\r\nWebRootPath=web\r\nHighresPath=" + images + "/\r\n" + mirror,
                StandardCharsets.UTF_8);
        Path system = Files.createDirectory(folder.resolve("system"));
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-Djava.library.path=" + folder, "-cp", System.getProperty("java.class.path"),
                AnalysisScenarios.class.getName(), scenario, folder.toString()));
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile()).redirectErrorStream(true);
        ScenarioJvm.prepare(builder, folder, system);
        builder.environment().put("TMPDIR", folder.toString());
        Process process = builder.start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!process.waitFor(240, TimeUnit.SECONDS)) process.destroyForcibly();
        int exitCode = process.exitValue();
        int before = failures.size();
        if (exitCode != 0) failures.add(scenario + ": exit code " + exitCode);
        if (!output.contains("PASS")) failures.add(scenario + ": scenario did not pass");
        for (String line : output.split("\n")) {
            boolean expectedNote = line.matches("Warning: SIG[A-Z]+ handler (modified|expected).*")
                    || line.startsWith("Signal Handlers:") || line.trim().isEmpty();
            if (!expectedNote && (line.contains("WARNING") || line.contains("Warning")
                    || line.contains("FATAL") || line.contains("#  ")))
                failures.add(scenario + ": " + line);
        }
        // The folder is the JVM's temporary folder too: nothing of Velqor's
        // may stay there once it has ended (the alignment's strip folder,
        // swap files).
        try (Stream<Path> left = Files.list(folder)) {
            List<String> names = left.map(p -> p.getFileName().toString())
                    .filter(n -> n.startsWith("velqor-") || (n.startsWith("VW") && n.endsWith(".tmp")))
                    .sorted().toList();
            if (!names.isEmpty()) failures.add(scenario + ": left in the temporary folder: " + names);
        }
        System.out.println(scenario + ": exit " + exitCode);
        if (failures.size() > before) {
            System.out.print(output);
            // The folder goes at the end: its program log is shown here.
            Path log = folder.resolve("Velqor.log");
            if (Files.exists(log)) {
                List<String> lines = Files.readAllLines(log, StandardCharsets.UTF_8);
                System.out.println(scenario + ": the program log ends:");
                for (String line : lines.subList(Math.max(0, lines.size() - 60), lines.size()))
                    System.out.println("  " + line);
            }
        }
        return folder;
    }

    public static void main(String[] args) throws Exception {
        Path bin = Path.of(args[0]);
        List<Path> folders = new ArrayList<>();
        for (int i = 1; i < args.length; ++i) folders.add(run(bin, args[i]));
        for (String failure : failures) System.out.println("FAIL " + failure);
        // The folders go, also when a scenario failed (its output and
        // program log were shown).
        for (Path folder : folders) {
            try (Stream<Path> walk = Files.walk(folder)) {
                walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        if (failures.isEmpty()) System.out.println("All analysis scenarios passed.");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
