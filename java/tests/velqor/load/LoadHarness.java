package velqor.load;

import velqor.support.ScenarioJvm;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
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
 * Starts a load run (LoadRun) in a JVM of its own (-Xcheck:jni) on a private
 * copy of the build's libraries, in a fresh folder with its own Velqor.INI,
 * echoes its output, and fails when the run fails, when the JVM reports a
 * misuse of the native interface, or when the run outlives its time.
 *
 * Arguments: the output folder of the build, then LoadRun's options.
 */
public final class LoadHarness {
    private LoadHarness() {}

    /** The class path with absolute entries: the run's JVM starts in another folder. */
    static String absoluteClassPath() {
        List<String> entries = new ArrayList<>();
        for (String entry : System.getProperty("java.class.path").split(java.io.File.pathSeparator))
            entries.add(Path.of(entry).toAbsolutePath().toString());
        return String.join(java.io.File.pathSeparator, entries);
    }

    /** Copies the built libraries (every .so of bin) into a run's own folder, which is its module folder. */
    static void copyLibraries(Path bin, Path folder) throws IOException {
        try (Stream<Path> libraries = Files.list(bin)) {
            for (Path library : (Iterable<Path>) libraries.filter(p -> p.toString().endsWith(".so"))::iterator)
                Files.copy(library, folder.resolve(library.getFileName()), StandardCopyOption.COPY_ATTRIBUTES);
        }
    }

    public static void main(String[] args) throws Exception {
        Path bin = Path.of(args[0]);
        List<String> options = List.of(args).subList(1, args.length);
        Path folder = Files.createTempDirectory("velqor_load_");
        copyLibraries(bin, folder);
        Path images = Files.createDirectory(folder.resolve("images"));
        Files.writeString(folder.resolve("Velqor.INI"), "[Setup]\r\nWebRootPath=web\r\nHighresPath=" + images
                + "/\r\nHttpPath=http://host/\r\n[UserSettings]\r\nDefault=abc\r\n[ApplicationSettings]\r\nConfig=xyz\r\n",
                StandardCharsets.UTF_8);
        Path system = Files.createDirectory(folder.resolve("system"));
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni", "-Xmx1536m",
                "-Djava.library.path=" + folder, "-cp", absoluteClassPath(),
                LoadRun.class.getName(), folder.toString()));
        command.addAll(options);
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile()).redirectErrorStream(true);
        ScenarioJvm.prepare(builder, folder, system);
        builder.environment().put("TMPDIR", folder.toString());

        // The run's own limit: its duration or request count, plus set-up and
        // the watchdog's minute; past that the JVM is ended from here.
        long limitSeconds = 3600;
        for (int i = 0; i + 1 < options.size(); ++i)
            if (options.get(i).equals("--seconds")) limitSeconds = Long.parseLong(options.get(i + 1)) + 600;
        Process process = builder.start();
        List<String> problems = new ArrayList<>();
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                         new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                String line;
                while ((line = in.readLine()) != null) {
                    System.out.println(line);
                    boolean expectedNote = line.matches("Warning: SIG[A-Z]+ handler (modified|expected).*")
                            || line.startsWith("Signal Handlers:");
                    if (!expectedNote && (line.contains("WARNING") || line.contains("Warning") || line.contains("FATAL")
                            || line.startsWith("#  ") || line.contains("ERROR: AddressSanitizer")))
                        synchronized (problems) {
                            problems.add(line);
                        }
                }
            } catch (Exception e) {
                synchronized (problems) {
                    problems.add("reading the run's output: " + e);
                }
            }
        });
        reader.start();
        boolean ended = process.waitFor(limitSeconds, TimeUnit.SECONDS);
        if (!ended) {
            problems.add("the run did not end within " + limitSeconds + " s");
            process.destroyForcibly();
            process.waitFor();
        }
        reader.join();
        int exitCode = process.exitValue();
        if (exitCode != 0) problems.add("exit code " + exitCode);
        for (String problem : problems) System.out.println("FAIL " + problem);
        if (problems.isEmpty()) {
            try (Stream<Path> walk = Files.walk(folder)) {
                walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
            System.out.println("Load run passed.");
        } else {
            System.out.println("Folder of the run kept: " + folder);
        }
        System.exit(problems.isEmpty() ? 0 : 1);
    }
}
