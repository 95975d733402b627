package velqor.load;

import qz.imagebean.session.ImageBean;
import velqor.support.ScenarioJvm;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * A stress run by hand (not in CTest) of separation families and DCS plate
 * files whose members change while GetImageParams reads them from many
 * Java threads: for each shape, one thread changes the folder and the
 * others ask for the family; every success is judged against the families
 * that can have stood (a success that matches none never stood), and every
 * failure that names a plate file or member with "Can not find file" is
 * counted (such a plate follows its rule, so none is expected).
 *
 *   java -cp build/java/velqor.jar:build/java/velqor_load.jar velqor.load.FamilyStress \
 *        build/bin [--threads 8] [--seconds 20]
 *
 * Runs itself in a JVM of its own (-Xcheck:jni) on a private copy of the
 * build's libraries, in a fresh folder with its own Velqor.INI, as the load
 * harness does. Plates are made by ImageMagick and libtiff's tiff2ps.
 */
public final class FamilyStress {
    private FamilyStress() {}

    /** One way of changing a folder, and what its replies may be. */
    private static final class Shape {
        final String name;
        final String request;
        final Runnable change;
        final Predicate<TreeSet<String>> stood;
        final Pattern member;  // the plates whose "Can not find file" is wrong

        Shape(String name, String request, Runnable change, Predicate<TreeSet<String>> stood, String member) {
            this.name = name;
            this.request = request;
            this.change = change;
            this.stood = stood;
            this.member = Pattern.compile(member);
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--child")) {
            child(Path.of(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]));
            return;
        }
        Path bin = Path.of(args[0]);
        int threads = 8, seconds = 20;
        for (int i = 1; i + 1 < args.length; i += 2) {
            if (args[i].equals("--threads")) threads = Integer.parseInt(args[i + 1]);
            if (args[i].equals("--seconds")) seconds = Integer.parseInt(args[i + 1]);
        }
        Path folder = Files.createTempDirectory("velqor_families_");
        try (Stream<Path> libraries = Files.list(bin)) {
            for (Path library : (Iterable<Path>) libraries.filter(p -> p.toString().endsWith(".so"))::iterator)
                Files.copy(library, folder.resolve(library.getFileName()), StandardCopyOption.COPY_ATTRIBUTES);
        }
        Path images = Files.createDirectory(folder.resolve("images"));
        Files.writeString(folder.resolve("Velqor.INI"), "[Setup]\r\nWebRootPath=web\r\nHighresPath=" + images
                + "/\r\nHttpPath=http://host/\r\n", StandardCharsets.UTF_8);
        Path system = Files.createDirectory(folder.resolve("system"));
        List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-Djava.library.path=" + folder, "-cp", LoadHarness.absoluteClassPath(),
                FamilyStress.class.getName(), "--child", images.toString(), String.valueOf(threads),
                String.valueOf(seconds));
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile()).inheritIO();
        ScenarioJvm.prepare(builder, folder, system);
        builder.environment().put("TMPDIR", folder.toString());
        int exit = builder.start().waitFor();
        if (exit == 0) {
            try (Stream<Path> walk = Files.walk(folder)) {
                walk.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        } else {
            System.out.println("Folder of the run kept: " + folder + " (exit " + exit + ")");
        }
        System.exit(exit);
    }

    private static void sleepMs(int low, int high) {
        try {
            Thread.sleep(ThreadLocalRandom.current().nextInt(low, high + 1));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Puts a copy of the file's bytes under the name (renamed in, a new file). */
    private static void put(Path name, byte[] bytes) {
        try {
            Path fresh = name.resolveSibling(name.getFileName() + ".new" + Thread.currentThread().getId());
            Files.write(fresh, bytes);
            Files.move(fresh, name, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    private static void remove(Path name) {
        try {
            Files.deleteIfExists(name);
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    private static void relink(Path link, String target) {
        try {
            Path fresh = link.resolveSibling(link.getFileName() + ".new");
            Files.deleteIfExists(fresh);
            Files.createSymbolicLink(fresh, Path.of(target));
            Files.move(fresh, link, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    /** Removes one of the names and puts it back, low to high ms apart. */
    private static Runnable removedAndPutBack(Path[] names, byte[] bytes, int low, int high) {
        return () -> {
            Path name = names[ThreadLocalRandom.current().nextInt(names.length)];
            remove(name);
            sleepMs(low, high);
            put(name, bytes);
            sleepMs(low, high);
        };
    }

    private static TreeSet<String> set(String... names) {
        return new TreeSet<>(List.of(names));
    }

    private static final Pattern FILE = Pattern.compile("<file>([^<]*)</file>");
    private static final Pattern MESSAGE = Pattern.compile("<message>([^<]*)</message>");

    static void child(Path images, int threads, int seconds) throws Exception {
        Path src = Files.createDirectories(images.resolve("sources"));
        Plates.tool(images, "convert", "-size", "64x48", "xc:white", "-fill", "black", "-draw",
                "rectangle 4,4 30,30", "-units", "PixelsPerInch", "-density", "600", "-monochrome", "-compress",
                "Group4", src.resolve("plate.tif").toString());
        byte[] tiff = Files.readAllBytes(src.resolve("plate.tif"));
        List<Shape> shapes = new ArrayList<>();

        // A process-colour family, M and Y removed and put back.
        for (int[] gap : new int[][] {{20, 60}, {1, 5}}) {
            Path cmyk = Files.createDirectories(images.resolve("cmyk" + gap[0]));
            for (String c : new String[] {"C", "M", "Y", "K"}) Files.write(cmyk.resolve("sep_" + c + ".tif"), tiff);
            shapes.add(new Shape("sep_C/M/Y/K, M and Y removed and put back, " + gap[0] + " to " + gap[1] + " ms",
                    "file=" + cmyk.resolve("sep_K.tif"),
                    removedAndPutBack(new Path[] {cmyk.resolve("sep_M.tif"), cmyk.resolve("sep_Y.tif")}, tiff,
                            gap[0], gap[1]),
                    s -> s.equals(set("sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif"))
                            || s.equals(set("sep_K.tif")),
                    ".*sep_[CMY]\\.tif.*"));
        }

        // A named-colour family whose folder is switched by a link; the
        // named plate is one hard-linked file in both versions.
        Path jobs = Files.createDirectories(images.resolve("jobs"));
        Path v0 = Files.createDirectories(jobs.resolve("v0")), v1 = Files.createDirectories(jobs.resolve("v1"));
        Files.write(v0.resolve("job_100.tif"), tiff);
        Files.write(v0.resolve("job_116.tif"), tiff);
        Files.createLink(v1.resolve("job_100.tif"), v0.resolve("job_100.tif"));
        Files.write(v1.resolve("job_123.tif"), tiff);
        Path job = jobs.resolve("job");
        Files.createSymbolicLink(job, Path.of("v0"));
        shapes.add(new Shape("job_100 hard-linked, folder switched {100,116} / {100,123}, 1 to 5 ms",
                "file=" + job.resolve("job_100.tif"), () -> {
                    relink(job, ThreadLocalRandom.current().nextBoolean() ? "v0" : "v1");
                    sleepMs(1, 5);
                }, s -> s.equals(set("job_100.tif", "job_116.tif")) || s.equals(set("job_100.tif", "job_123.tif")),
                ".*job_1[12][36]\\.tif.*"));

        // A named-colour family, a member removed and put back.
        Path named = Files.createDirectories(images.resolve("named"));
        Files.write(named.resolve("job_100.tif"), tiff);
        Files.write(named.resolve("job_116.tif"), tiff);
        shapes.add(new Shape("job_100 + job_116, job_116 removed and put back, 1 to 5 ms",
                "file=" + named.resolve("job_100.tif"),
                removedAndPutBack(new Path[] {named.resolve("job_116.tif")}, tiff, 1, 5),
                s -> s.equals(set("job_100.tif", "job_116.tif")) || s.equals(set("job_100.tif")),
                ".*job_116\\.tif.*"));

        // A DCS 1.0 master, plates C and K removed and put back.
        Path dcsFolder = Files.createDirectories(images.resolve("dcs"));
        StringBuilder master = new StringBuilder("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: family stress\n%%Title: dcs\n"
                + "%%CreationDate: today\n%%BoundingBox: 0 0 96 72\n%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n"
                + "%%DocumentProcessColors: Cyan Magenta Yellow Black\n");
        Plates.shell(images, "tiff2ps -e " + src.resolve("plate.tif") + " > " + src.resolve("plate.eps"));
        byte[] eps = Files.readAllBytes(src.resolve("plate.eps"));
        for (String colour : new String[] {"Cyan", "Magenta", "Yellow", "Black"}) {
            String plate = "dcs." + colour.charAt(0);
            Files.write(dcsFolder.resolve(plate), eps);
            master.append("%%").append(colour).append("Plate: ").append(plate).append("\n");
        }
        Files.writeString(dcsFolder.resolve("dcs.eps"), master.append("%%EndComments\n%%EOF\n").toString());
        shapes.add(new Shape("DCS 1.0, plates C and K removed and put back, 1 to 5 ms",
                "file=" + dcsFolder.resolve("dcs.eps"),
                removedAndPutBack(new Path[] {dcsFolder.resolve("dcs.C"), dcsFolder.resolve("dcs.K")}, eps, 1, 5),
                s -> s.contains("dcs.M") && s.contains("dcs.Y"), ".*dcs\\.[CMYK].*"));

        // A family with its annotation file in one version of a folder
        // switched by a link, the named plate alone in the other: the
        // annotation flag must be of the plates' version.
        Path notes = Files.createDirectories(images.resolve("notes"));
        Path a0 = Files.createDirectories(notes.resolve("a0")), a1 = Files.createDirectories(notes.resolve("a1"));
        for (String c : new String[] {"C", "M", "Y", "K"}) Files.write(a0.resolve("sep_" + c + ".tif"), tiff);
        Files.writeString(a0.resolve("sep_K.xfdf"), "<xfdf/>");
        Files.write(a1.resolve("sep_K.tif"), tiff);
        Files.writeString(a1.resolve("other.xfdf"), "<xfdf/>");
        Path ann = notes.resolve("ann");
        Files.createSymbolicLink(ann, Path.of("a0"));
        shapes.add(new Shape("sep_ family with sep_K.xfdf / sep_K.tif alone, folder switched, 1 to 5 ms",
                "file=" + ann.resolve("sep_K.tif") + "&wc=6", () -> {
                    relink(ann, ThreadLocalRandom.current().nextBoolean() ? "a0" : "a1");
                    sleepMs(1, 5);
                }, s -> s.equals(set("sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif", "exists 1"))
                        || s.equals(set("sep_K.tif", "exists 0")), ".*sep_[CMY]\\.tif.*"));

        ImageBean bean = new ImageBean();
        boolean bad = false;
        for (Shape shape : shapes) {
            AtomicLong requests = new AtomicLong(), successes = new AtomicLong(), neverStood = new AtomicLong();
            AtomicLong notFound = new AtomicLong(), otherFailures = new AtomicLong();
            List<String> examples = new ArrayList<>();
            long deadline = System.nanoTime() + seconds * 1_000_000_000L;
            Thread changer = new Thread(() -> {
                while (System.nanoTime() < deadline) shape.change.run();
            });
            List<Thread> workers = new ArrayList<>();
            for (int t = 0; t < threads; ++t) {
                workers.add(new Thread(() -> {
                    while (System.nanoTime() < deadline) {
                        String reply = bean.GetImageParams(shape.request);
                        requests.incrementAndGet();
                        if (reply.contains("<value>0</value>")) {
                            successes.incrementAndGet();
                            TreeSet<String> files = new TreeSet<>();
                            Matcher m = FILE.matcher(reply);
                            while (m.find()) files.add(Path.of(m.group(1)).getFileName().toString());
                            if (reply.contains("<exists>1</exists>")) files.add("exists 1");
                            if (reply.contains("<exists>0</exists>")) files.add("exists 0");
                            if (!shape.stood.test(files)) {
                                neverStood.incrementAndGet();
                                synchronized (examples) {
                                    if (examples.size() < 3) examples.add("never stood: " + files);
                                }
                            }
                            continue;
                        }
                        Matcher m = MESSAGE.matcher(reply);
                        String message = m.find() ? m.group(1) : reply;
                        if (message.contains("Can not find file") && shape.member.matcher(message).matches()) {
                            notFound.incrementAndGet();
                        } else {
                            otherFailures.incrementAndGet();
                        }
                        synchronized (examples) {
                            if (examples.size() < 3) examples.add("failure: " + message);
                        }
                    }
                }));
            }
            changer.start();
            for (Thread w : workers) w.start();
            for (Thread w : workers) w.join();
            changer.join();
            double rate = requests.get() == 0 ? 0 : 100.0 * successes.get() / requests.get();
            System.out.printf("%s: %d requests, %d successes (%.1f %%), %d never stood, %d \"Can not find file\" "
                            + "naming a plate file or member, %d other failures%n",
                    shape.name, requests.get(), successes.get(), rate, neverStood.get(), notFound.get(),
                    otherFailures.get());
            for (String example : examples) System.out.println("    " + example);
            bad |= neverStood.get() != 0 || notFound.get() != 0;
        }
        System.out.println(bad ? "FAIL" : "Family stress passed.");
        System.exit(bad ? 1 : 0);
    }
}
