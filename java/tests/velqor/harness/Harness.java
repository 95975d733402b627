package velqor.harness;

import velqor.support.ScenarioJvm;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The Java test harness. Each scenario runs in a JVM of its own
 * (-Xcheck:jni) on a copy of libVelqor.so in a fresh folder with its own
 * Velqor.INI, so that the library's setup and its end at process exit can be
 * checked through the program log (Velqor.log beside the library).
 *
 * Arguments: the output folder of the build (libVelqor.so, libMerinth.so)
 * and, optionally, the test-only native library that faults on purpose.
 */
public final class Harness {
    private static final List<String> failures = new ArrayList<>();
    private static Path bin;

    static void check(boolean condition, String what) {
        if (!condition) failures.add(what);
    }

    static final class Run {
        Path folder;
        int exitCode;
        String output;

        List<String> log() throws IOException {
            List<String> texts = new ArrayList<>();
            Path log = folder.resolve("Velqor.log");
            if (!Files.exists(log)) return texts;
            for (String line : new String(Files.readAllBytes(log), StandardCharsets.UTF_8).split("\n")) {
                if (line.endsWith("\r")) line = line.substring(0, line.length() - 1);
                int colon = line.indexOf(": ");
                texts.add(colon < 0 ? line : line.substring(colon + 2));
            }
            return texts;
        }
    }

    /**
     * Runs a scenario in a new JVM on a private copy of the library; extra
     * are options of that JVM.
     */
    static Run run(String scenario, String ini, Map<String, String> environment, String... extra)
            throws Exception {
        return runWithFiles(scenario, ini, Map.of(), environment, extra);
    }

    /** The same with more files (name to UTF-8 text) beside the library. */
    static Run runWithFiles(String scenario, String ini, Map<String, String> files,
            Map<String, String> environment, String... extra) throws Exception {
        return runInFolder(Files.createTempDirectory("velqor_jvm_"), scenario, ini, files,
                environment, extra);
    }

    /**
     * A folder of exactly length bytes inside a new temporary folder (the
     * temporary folder is returned in top[0], to be removed).
     */
    static Path folderOfLength(int length, Path[] top) throws IOException {
        top[0] = Files.createTempDirectory("velqor_long_");
        StringBuilder folder = new StringBuilder(top[0].toString());
        // Parts of 200 bytes, the last of what is left (at least one byte).
        while (length - folder.length() > 202) folder.append('/').append("d".repeat(200));
        int last = length - folder.length() - 1;
        folder.append('/').append("d".repeat(last));
        Path path = Path.of(folder.toString());
        Files.createDirectories(path);
        return path;
    }

    static Run runInFolder(Path folder, String scenario, String ini, Map<String, String> files,
            Map<String, String> environment, String... extra) throws Exception {
        Run run = new Run();
        run.folder = folder;
        // Every library beside Velqor (the ones it links, the plug-ins and
        // stand-ins it loads from its own folder), but the alignment library,
        // whose presence the server replies report (scenarios add it).
        try (Stream<Path> libraries = Files.list(bin)) {
            for (Path library : (Iterable<Path>) libraries
                    .filter(p -> p.toString().endsWith(".so") && !p.getFileName().toString().equals("tovrin.so"))::iterator)
                Files.copy(library, run.folder.resolve(library.getFileName()), StandardCopyOption.COPY_ATTRIBUTES);
        }
        Files.writeString(run.folder.resolve("Velqor.INI"), ini, StandardCharsets.UTF_8);
        for (Map.Entry<String, String> file : files.entrySet())
            Files.writeString(run.folder.resolve(file.getKey()), file.getValue(), StandardCharsets.UTF_8);
        Path system = Files.createDirectory(run.folder.resolve("system"));

        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xcheck:jni");
        command.add("-Djava.library.path=" + run.folder);
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.addAll(Arrays.asList(extra));
        command.add(Scenarios.class.getName());
        command.add(scenario);
        command.add(run.folder.toString());
        ProcessBuilder builder = new ProcessBuilder(command).directory(run.folder.toFile())
                .redirectErrorStream(true);
        ScenarioJvm.prepare(builder, run.folder, system);
        builder.environment().putAll(environment);
        Process process = builder.start();
        run.output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!process.waitFor(120, TimeUnit.SECONDS)) process.destroyForcibly();
        run.exitCode = process.exitValue();

        int before = failures.size();
        check(run.exitCode == 0, scenario + ": exit code " + run.exitCode);
        check(run.output.contains("PASS"), scenario + ": scenario did not pass");
        // -Xcheck:jni reports every misuse of the interface; only the note
        // that the fault handlers were replaced is expected.
        for (String line : run.output.split("\n")) {
            boolean expectedNote = line.matches("Warning: SIG[A-Z]+ handler (modified|expected).*")
                    || line.startsWith("Signal Handlers:") || line.trim().isEmpty();
            if (!expectedNote && (line.contains("WARNING") || line.contains("Warning")
                    || line.contains("FATAL") || line.contains("#  ")))
                failures.add(scenario + ": " + line);
        }
        System.out.println(scenario + ": exit " + run.exitCode);
        if (failures.size() > before) {
            System.out.print(run.output);
            // The folder goes with the others at the end: its program log
            // is shown here.
            List<String> log = run.log();
            System.out.println(scenario + ": the program log ends:");
            for (String line : log.subList(Math.max(0, log.size() - 60), log.size()))
                System.out.println("  " + line);
        }
        return run;
    }

    static void expectTail(String scenario, List<String> log, List<String> tail) {
        int from = log.size() - tail.size();
        check(from >= 0 && log.subList(from, log.size()).equals(tail),
                scenario + ": log ends " + log.subList(Math.max(0, from), log.size()) + ", expected " + tail);
    }

    static void remove(Path folder) throws IOException {
        try (Stream<Path> walk = Files.walk(folder)) {
            walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
        }
    }

    /**
     * The panel in a real window: runs only where Xvfb is installed, on a
     * display of its own; what the panel library received is checked from
     * its record file.
     */
    static List<Run> fileInfoUnderDisplay() throws Exception {
        List<Run> runs = new ArrayList<>();
        Path xvfb = Path.of("/usr/bin/Xvfb");
        if (!Files.isExecutable(xvfb)) {
            System.out.println("fileinfopaint: skipped (no Xvfb)");
            return runs;
        }
        String display = ":" + (90 + (int) (ProcessHandle.current().pid() % 100));
        Process server = new ProcessBuilder(xvfb.toString(), display, "-screen", "0", "640x480x24", "-nolisten", "tcp")
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        try {
            Thread.sleep(1500);
            Path record = Files.createTempFile("velqor_panel_", ".txt");
            Run paint = run("fileinfopaint", "[Setup]\r\nWebRootPath=web\r\n",
                    Map.of("DISPLAY", display, "PELVANDA_RECORD", record.toString()));
            runs.add(paint);
            List<String> lines = Files.readAllLines(record, StandardCharsets.UTF_8);
            Files.deleteIfExists(record);
            check(!lines.isEmpty() && lines.get(0).startsWith("rect 0 0 ")
                    && lines.get(0).endsWith(" units 2 resunits 3 count 4"),
                    "fileinfopaint: panel call " + lines);
            String[] names = {"Cyan", "Magenta", "Yellow", "Black"};
            for (int i = 0; i < 4 && i + 1 < lines.size(); i++)
                check(lines.get(i + 1).startsWith(i + " name=" + names[i] + " format=TIFF xmp=1 ")
                        && lines.get(i + 1).endsWith(" empty=1"),
                        "fileinfopaint: record " + lines.get(i + 1));
        } finally {
            server.destroy();
            server.waitFor(10, TimeUnit.SECONDS);
        }
        return runs;
    }

    public static void main(String[] args) throws Exception {
        bin = Path.of(args[0]);
        List<Run> runs = new ArrayList<>();

        Run info = run("serverinfo",
                "[Setup]\r\nAnnotations=1\r\nSeamlessOverlap=1\r\nVrkSup=1\r\nWebRootPath=%VQ_WEB%\r\n",
                Map.of("VQ_WEB", "web"));
        runs.add(info);
        List<String> log = info.log();
        check(log.size() > 2 && log.get(0).equals("Start log") && log.get(1).equals("Initialized 1 (1018)"),
                "serverinfo: log starts " + log.subList(0, Math.min(2, log.size())));
        check(log.contains("Config file: " + info.folder.resolve("Velqor.INI")), "serverinfo: ini file");
        check(log.contains("[Setup]WebRootPath: web"), "serverinfo: %NAME% value");
        check(log.contains("PreviewPath: web/PreviewImages.war"), "serverinfo: preview path");
        check(Files.isDirectory(info.folder.resolve("web/PreviewImages.war")), "serverinfo: preview folder");
        check(log.indexOf("DLLMain Entry exit (1)") > log.indexOf("Init from DLLMain completed"),
                "serverinfo: library entry");
        check(log.contains("[Setup]HttpPath: http://h\u00f4st/pr\u00e9vue/\uD83D\uDE00/"),
                "serverinfo: URL root with characters above ASCII");
        check(log.contains("[Setup]HttpPath: file:///srv/velqor/"), "serverinfo: client URL root");
        check(log.contains("Error: URL root of 4100 characters is too long; kept the previous one"),
                "serverinfo: too long URL root");
        // (The root's final LF ends the text, and so the line.)
        check(log.contains("[Setup]HttpPath: http://a/\\r\\n12:00:00 Forged line"),
                "serverinfo: URL root with line breaks on one line, escaped");
        check(!log.contains("12:00:00 Forged line") && !log.contains("Forged line"),
                "serverinfo: forged log line");
        check(log.contains("Error: URL root holds a NUL character; kept the previous one"),
                "serverinfo: URL root with a NUL");
        // The file name with LF, CR and ESC: escaped on the lines that name
        // it, no line of its own, no raw control character in the log.
        String shown = "x\\n   999 dead: Error forged\\r\\x1b[2J.tif";
        check(log.stream().filter(line -> line.contains(shown)).count() >= 2,
                "serverinfo: the escaped file name on its lines " + log);
        String whole = new String(Files.readAllBytes(info.folder.resolve("Velqor.log")), StandardCharsets.UTF_8);
        check(!whole.contains("\n   999 dead") && !whole.replace("\r\n", "").contains("\r")
                && whole.chars().allMatch(c -> c >= 0x20 || c == '\r' || c == '\n'),
                "serverinfo: raw control characters in the log");
        expectTail("serverinfo", log,
                List.of("DLLMain Exit(A)", "DLLMain Exit(B)", "Closing", "Close Log"));

        // More than the 4,095 characters a path setting holds.
        String folderValue = "Pr\u00e9vue<&>\uD83D\uDE00".repeat(400);
        Run failed = run("failedsetup", "[Setup]\r\nPreviewFolder=%VQ_FOLDER%\r\n",
                Map.of("VQ_FOLDER", folderValue));
        runs.add(failed);
        List<String> failedLog = failed.log();
        check(failedLog.contains("DLLMain Entry exit (0)"), "failedsetup: entry answers 0");
        expectTail("failedsetup", failedLog, List.of("DLLMain Exit(A)", "DLLMain Exit(B)"));

        // The library in folders of 255 bytes (its ini file's path has 266),
        // 1,000 and 4,000 bytes: the files beside it are found and written.
        List<Path> longTops = new ArrayList<>();
        for (int length : new int[] {255, 1000, 4000}) {
            Path[] top = new Path[1];
            Path folder = folderOfLength(length, top);
            longTops.add(top[0]);
            check(folder.toString().length() == length, "long folder of " + length + " bytes");
            Run deep = runInFolder(folder, "longfolder",
                    "[Setup]\r\nAnnotations=1\r\nHighresPath=images\r\nWebRootPath=web\r\n",
                    Map.of(), Map.of());
            List<String> deepLog = deep.log();
            check(deepLog.contains("Config file: " + folder.resolve("Velqor.INI")),
                    "longfolder " + length + ": ini file beside the library");
            expectTail("longfolder " + length, deepLog, List.of("Closing", "Close Log"));
        }

        runs.add(run("javafaults", "[Setup]\r\nWebRootPath=web\r\n", Map.of(),
                "-XX:-BackgroundCompilation"));

        if (args.length > 1) {
            runs.add(run("nativefaults", "[Setup]\r\nWebRootPath=web\r\n", Map.of(),
                    "-XX:-BackgroundCompilation", "-Dvelqor.faultnatives=" + args[1]));
        }

        Run busy = run("exitwhilebusy", "[Setup]\r\nWebRootPath=web\r\n", Map.of());
        runs.add(busy);
        expectTail("exitwhilebusy", busy.log(),
                List.of("DLLMain Exit(A)", "DLLMain Exit(B)", "Closing", "Close Log"));

        String palette = "[Palette]\r\nRevision=3\r\n[Plates]\r\nCount=2\r\n0=Red\r\n1=Cyan\r\n"
                + "[Plate(Red)]\r\nS=1\r\nC=0\r\nM=1\r\nY=1\r\nK=0\r\nO=0\r\nT=3\r\n"
                + "[Plate(Cyan)]\r\nS=0\r\nC=1\r\nM=0\r\nY=0\r\nK=0\r\nO=2\r\nT=3\r\n";
        Run colours = runWithFiles("palette", "[Setup]\r\nWebRootPath=web\r\n",
                Map.of("Ostravel.pc1", palette), Map.of());
        runs.add(colours);
        List<String> paletteLog = colours.log();
        check(paletteLog.contains("GetColorPalette"), "palette: native logged");
        check(paletteLog.contains("Palette save"), "palette: saved at unload");
        String saved = Files.readString(colours.folder.resolve("Ostravel.pc1"), StandardCharsets.UTF_8);
        check(saved.contains("Revision=4") && saved.contains("[Plate(Gr\u00fcn)]"),
                "palette: saved file holds the new plate: " + saved);

        runs.add(run("emptypalette", "[Setup]\r\nWebRootPath=web\r\n", Map.of()));

        Run views = run("viewsettings", "[Setup]\r\nWebRootPath=web\r\n", Map.of());
        runs.add(views);
        check(views.log().contains("Warning: file info call failed!"), "viewsettings: warning logged");

        Run headless = run("fileinfoheadless", "[Setup]\r\nWebRootPath=web\r\n", Map.of(),
                "-Djava.awt.headless=true");
        runs.add(headless);
        runs.addAll(fileInfoUnderDisplay());
        runs.addAll(RoadHarness.runs());

        for (String failure : failures) System.out.println("FAIL " + failure);
        // The run folders go, also when a scenario failed (its output and
        // program log were shown).
        for (Run run : runs) remove(run.folder);
        for (Path top : longTops) remove(top);
        if (failures.isEmpty()) System.out.println("All Java scenarios passed.");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
