package velqor.load;

import com.qelographics.dorvane.client.Velqor;
import qz.imagebean.session.ImageBean;
import velqor.support.ScenarioJvm;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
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
 *        build/bin [--threads 8] [--seconds 20] [--only <part of a shape's name>]
 *
 * Runs itself in a JVM of its own (-Xcheck:jni) on a private copy of the
 * build's libraries, in a fresh folder with its own Velqor.INI, as the load
 * harness does. Plates are made by ImageMagick and libtiff's tiff2ps.
 */
public final class FamilyStress {
    private FamilyStress() {}

    /** Which native a shape's requests go through. */
    private enum Call {
        SERVER_PARAMS("server GetImageParams"),
        CLIENT_PARAMS("client GetImageParams"),
        CLIENT_INFO("client GetImageInfo opmask=1");

        final String label;

        Call(String label) {
            this.label = label;
        }
    }

    /**
     * One way of changing a folder, and what its replies may be: either a
     * rule (stood) or the states the folder moves between (states), whose
     * replies are learned in a quiet folder before the run.
     */
    private static final class Shape {
        final String name;
        final String request;
        final Runnable change;
        final Predicate<TreeSet<String>> stood;
        final Pattern member;  // the plates whose "Can not find file" is wrong
        final Call call;
        final List<Runnable> states;
        final List<String> learned = new ArrayList<>();
        // Requests asked in turn at random, each with the channels
        // ("name=file" in order) it must answer (null: one request).
        List<String[]> alternatives;

        Shape(String name, String request, Runnable change, Predicate<TreeSet<String>> stood, String member) {
            this(name, request, change, stood, member, Call.SERVER_PARAMS, null);
        }

        Shape(String name, String request, Runnable change, Predicate<TreeSet<String>> stood, String member,
                Call call, List<Runnable> states) {
            this.name = name;
            this.request = request;
            this.change = change;
            this.stood = stood;
            this.member = Pattern.compile(member);
            this.call = call;
            this.states = states;
        }

        /**
         * Several names of the same plates asked at random in a folder that
         * only ever holds one state: each must answer its own channels.
         */
        static Shape alternating(String name, Runnable change, List<String[]> alternatives, Call call) {
            Shape shape = new Shape(name + " (" + call.label + ")", alternatives.get(0)[0], change, null, ".*", call,
                    null);
            shape.alternatives = alternatives;
            return shape;
        }

        /** A shape whose replies are those of its states in a quiet folder. */
        static Shape ofStates(String name, String request, Runnable change, List<Runnable> states, String member,
                Call call) {
            return new Shape(name + " (" + call.label + ")", request, change, null, member, call, states);
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("--child")) {
            child(Path.of(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]), args[4]);
            return;
        }
        Path bin = Path.of(args[0]);
        int threads = 8, seconds = 20;
        String only = "";
        for (int i = 1; i + 1 < args.length; i += 2) {
            if (args[i].equals("--threads")) threads = Integer.parseInt(args[i + 1]);
            if (args[i].equals("--seconds")) seconds = Integer.parseInt(args[i + 1]);
            if (args[i].equals("--only")) only = args[i + 1];
        }
        Path folder = Files.createTempDirectory("velqor_families_");
        LoadHarness.copyLibraries(bin, folder);
        Path images = Files.createDirectory(folder.resolve("images"));
        Files.writeString(folder.resolve("Velqor.INI"), "[Setup]\r\nWebRootPath=web\r\nHighresPath=" + images
                + "/\r\nHttpPath=http://host/\r\n", StandardCharsets.UTF_8);
        Path system = Files.createDirectory(folder.resolve("system"));
        List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-Djava.library.path=" + folder, "-cp", LoadHarness.absoluteClassPath(),
                FamilyStress.class.getName(), "--child", images.toString(), String.valueOf(threads),
                String.valueOf(seconds), only);
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile()).inheritIO();
        ScenarioJvm.prepare(builder, folder, system);
        builder.environment().put("TMPDIR", folder.toString());
        int exit = builder.start().waitFor();
        if (exit == 0 && System.getenv("FAMILY_STRESS_KEEP") == null) {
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

    /** A folder switched by a link between versions, and its states. */
    private static Runnable switched(Path link, int low, int high) {
        return () -> {
            relink(link, ThreadLocalRandom.current().nextBoolean() ? "v0" : "v1");
            sleepMs(low, high);
        };
    }

    private static List<Runnable> versions(Path link) {
        return List.of(() -> relink(link, "v0"), () -> relink(link, "v1"));
    }

    /** A DCS 1.0 master (four %%...Plate: lines) naming plates prefix.C to prefix.K. */
    private static String dcs1Master(String prefix) {
        StringBuilder master = new StringBuilder(MASTER_HEAD);
        for (int i = 0; i < 4; ++i) master.append("%%").append(COLOURS[i]).append("Plate: ").append(prefix)
                .append('.').append("CMYK".charAt(i)).append("\n");
        return master.append("%%EndComments\n%%EOF\n").toString();
    }

    /** A DCS 2.0 master (%%PlateFile: lines) naming plates prefix.C to prefix.K. */
    private static String dcs2Master(String prefix) {
        StringBuilder master = new StringBuilder(MASTER_HEAD);
        for (int i = 0; i < 4; ++i) master.append("%%PlateFile: (").append(COLOURS[i]).append(") EPS Local ")
                .append(prefix).append('.').append("CMYK".charAt(i)).append("\n");
        return master.append("%%EndComments\n%%EOF\n").toString();
    }

    private static final String[] COLOURS = {"Cyan", "Magenta", "Yellow", "Black"};
    private static final String MASTER_HEAD = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: family stress\n%%Title: dcs\n"
            + "%%CreationDate: today\n%%BoundingBox: 0 0 96 72\n%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n"
            + "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";

    /** Writes the named plates (a letter of CMYK each, its own ink) into the folder. */
    private static void plates(Path folder, Map<Character, byte[]> ink, String... names) throws Exception {
        for (String name : names) {
            int dot = name.lastIndexOf('.');
            char letter = name.charAt(dot - 1);
            if (name.startsWith("job_")) letter = name.charAt(4) == 'B' ? 'K' : name.charAt(4);
            if (!name.endsWith(".tif")) letter = name.charAt(name.length() - 1);
            if (name.startsWith("scan") && letter == 'B') letter = 'K';
            Files.write(folder.resolve(name), ink.get(letter));
        }
    }

    private static TreeSet<String> set(String... names) {
        return new TreeSet<>(List.of(names));
    }

    private static final Pattern FILE = Pattern.compile("<file>([^<]*)</file>");
    private static final Pattern MESSAGE = Pattern.compile("<message>([^<]*)</message>");

    private static final Pattern DOT = Pattern.compile("<dotvalue>([^<]*)</dotvalue>");

    private static String call(ImageBean bean, Velqor client, Shape shape) {
        return call(bean, client, shape, shape.request);
    }

    private static String call(ImageBean bean, Velqor client, Shape shape, String request) {
        switch (shape.call) {
            case CLIENT_PARAMS:
                return client.GetImageParams(request, 0);
            case CLIENT_INFO:
                return client.GetImageInfo(request + "&opmask=1");
            default:
                return bean.GetImageParams(request);
        }
    }

    private static final Pattern CHANNEL =
            Pattern.compile("<channel><name>([^<]*)</name>.*?<file>([^<]*)</file>.*?</channel>");

    /** The channels of a reply as "name=file" in order. */
    private static String channels(String reply) {
        List<String> parts = new ArrayList<>();
        Matcher m = CHANNEL.matcher(reply);
        while (m.find()) parts.add(m.group(1) + "=" + Path.of(m.group(2)).getFileName());
        return String.join(" ", parts);
    }

    /**
     * What a reply says of the folder: the plate files of its channels in
     * order (with the annotation flag), the dot values of its measured
     * channels, or its failure.
     */
    private static String outcome(String reply, Call call) {
        if (!reply.startsWith("<status><value>0</value>")) {
            Matcher m = MESSAGE.matcher(reply);
            return "failure: " + (m.find() ? m.group(1) : reply);
        }
        List<String> parts = new ArrayList<>();
        Matcher m = (call == Call.CLIENT_INFO ? DOT : FILE).matcher(reply);
        while (m.find()) {
            parts.add(call == Call.CLIENT_INFO ? String.format("%.2f", Double.parseDouble(m.group(1)))
                                               : Path.of(m.group(1)).getFileName().toString());
        }
        return parts.toString();
    }

    static void child(Path images, int threads, int seconds, String only) throws Exception {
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
        for (int i = 0; i < 4; ++i) {
            String plate = "dcs." + "CMYK".charAt(i);
            Files.write(dcsFolder.resolve(plate), eps);
            master.append("%%").append(COLOURS[i]).append("Plate: ").append(plate).append("\n");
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


        // Plates of their own ink each, so that the client's measurements
        // tell them apart.
        String[] rects = {"4,4 30,30", "2,2 60,10", "10,20 20,46", "30,5 62,44"};
        Map<Character, byte[]> tiffInk = new HashMap<>(), epsInk = new HashMap<>();
        for (int i = 0; i < 4; ++i) {
            char letter = "CMYK".charAt(i);
            Path tif = src.resolve("ink" + letter + ".tif"), ps = src.resolve("ink" + letter + ".eps");
            Plates.tool(images, "convert", "-size", "64x48", "xc:white", "-fill", "black", "-draw",
                    "rectangle " + rects[i], "-units", "PixelsPerInch", "-density", "600", "-monochrome", "-compress",
                    "Group4", tif.toString());
            Plates.shell(images, "tiff2ps -e " + tif + " > " + ps);
            tiffInk.put(letter, Files.readAllBytes(tif));
            epsInk.put(letter, Files.readAllBytes(ps));
        }

        // A DCS 2.0 master, plate M removed and put back.
        Path d2 = Files.createDirectories(images.resolve("dcs2"));
        Files.writeString(d2.resolve("d2.eps"), dcs2Master("d2"));
        plates(d2, epsInk, "d2.C", "d2.M", "d2.Y", "d2.K");
        Path d2m = d2.resolve("d2.M");
        for (Call call : Call.values())
            shapes.add(Shape.ofStates("DCS 2.0, plate M removed and put back, 1 to 5 ms", "file=" + d2.resolve("d2.eps"),
                    removedAndPutBack(new Path[] {d2m}, epsInk.get('M'), 1, 5),
                    List.of(() -> put(d2m, epsInk.get('M')), () -> remove(d2m)), ".*d2\\.[CMYK].*", call));

        // DCS 1.0, both versions partial ({C, M, Y} / {M, Y, K}), folder switched.
        Path partial = Files.createDirectories(images.resolve("partial"));
        for (String v : new String[] {"v0", "v1"}) {
            Path dir = Files.createDirectories(partial.resolve(v));
            Files.writeString(dir.resolve("p.eps"), dcs1Master("p"));
        }
        plates(partial.resolve("v0"), epsInk, "p.C", "p.M", "p.Y");
        plates(partial.resolve("v1"), epsInk, "p.M", "p.Y", "p.K");
        Path pcur = partial.resolve("cur");
        Files.createSymbolicLink(pcur, Path.of("v0"));
        for (int[] gap : new int[][] {{1, 5}, {20, 60}})
            shapes.add(Shape.ofStates("DCS 1.0, v0 {C,M,Y} / v1 {M,Y,K}, folder switched, " + gap[0] + " to " + gap[1]
                            + " ms", "file=" + pcur.resolve("p.eps"), switched(pcur, gap[0], gap[1]), versions(pcur),
                    ".*p\\.[CMYK].*", Call.SERVER_PARAMS));

        // Process-colour versions {C, M, K} / {M, Y, K}, folder switched.
        Path mixed = Files.createDirectories(images.resolve("mixed"));
        plates(Files.createDirectories(mixed.resolve("v0")), tiffInk, "sep_C.tif", "sep_M.tif", "sep_K.tif");
        plates(Files.createDirectories(mixed.resolve("v1")), tiffInk, "sep_M.tif", "sep_Y.tif", "sep_K.tif");
        Path mcur = mixed.resolve("cur");
        Files.createSymbolicLink(mcur, Path.of("v0"));
        for (Call call : Call.values())
            shapes.add(Shape.ofStates("sep_ v0 {C,M,K} / v1 {M,Y,K}, folder switched, 1 to 5 ms",
                    "file=" + mcur.resolve("sep_K.tif"), switched(mcur, 1, 5), versions(mcur), ".*sep_[CMY]\\.tif.*",
                    call));

        // scanC/M/B / scanM/Y/B, folder switched.
        Path scan = Files.createDirectories(images.resolve("scan"));
        plates(Files.createDirectories(scan.resolve("v0")), tiffInk, "scanC.tif", "scanM.tif", "scanB.tif");
        plates(Files.createDirectories(scan.resolve("v1")), tiffInk, "scanM.tif", "scanY.tif", "scanB.tif");
        Path scur = scan.resolve("cur");
        Files.createSymbolicLink(scur, Path.of("v0"));
        shapes.add(Shape.ofStates("scanC/M/B / scanM/Y/B, folder switched, 1 to 5 ms",
                "file=" + scur.resolve("scanB.tif"), switched(scur, 1, 5), versions(scur), ".*scan[CMY]\\.tif.*",
                Call.SERVER_PARAMS));

        // job_Cyan..Black whole / without Magenta, folder switched.
        Path spelled = Files.createDirectories(images.resolve("spelled"));
        plates(Files.createDirectories(spelled.resolve("v0")), tiffInk, "job_Cyan.tif", "job_Magenta.tif",
                "job_Yellow.tif", "job_Black.tif");
        plates(Files.createDirectories(spelled.resolve("v1")), tiffInk, "job_Cyan.tif", "job_Yellow.tif",
                "job_Black.tif");
        Path jcur = spelled.resolve("cur");
        Files.createSymbolicLink(jcur, Path.of("v0"));
        for (Call call : Call.values())
            shapes.add(Shape.ofStates("job_Cyan..Black whole / without Magenta, folder switched, 1 to 5 ms",
                    "file=" + jcur.resolve("job_Black.tif"), switched(jcur, 1, 5), versions(jcur),
                    ".*job_(Cyan|Magenta|Yellow)\\.tif.*", call));

        // A diff pair and a | set across one switched folder: a whole
        // sep_ family and a DCS 1.0 master of four plates / sep_K alone
        // and the master with plates C and K.
        Path pair = Files.createDirectories(images.resolve("pair"));
        Path p0 = Files.createDirectories(pair.resolve("v0")), p1 = Files.createDirectories(pair.resolve("v1"));
        plates(p0, tiffInk, "sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif");
        plates(p0, epsInk, "pic.C", "pic.M", "pic.Y", "pic.K");
        plates(p1, tiffInk, "sep_K.tif");
        plates(p1, epsInk, "pic.C", "pic.K");
        Files.writeString(p0.resolve("pic.eps"), dcs1Master("pic"));
        Files.writeString(p1.resolve("pic.eps"), dcs1Master("pic"));
        Path pc = pair.resolve("cur");
        Files.createSymbolicLink(pc, Path.of("v0"));
        String both = ".*(sep_[CMY]\\.tif|pic\\.[CMYK]).*";
        shapes.add(Shape.ofStates("diff pair sep_K.tif / pic.eps, folder switched, 1 to 5 ms",
                "file=" + pc.resolve("sep_K.tif") + "&diff=" + pc.resolve("pic.eps"), switched(pc, 1, 5), versions(pc),
                both, Call.SERVER_PARAMS));
        shapes.add(Shape.ofStates("| set sep_K.tif|pic.eps, folder switched, 1 to 5 ms",
                "file=" + pc.resolve("sep_K.tif") + "|" + pc.resolve("pic.eps"), switched(pc, 1, 5), versions(pc),
                both, Call.SERVER_PARAMS));
        shapes.add(Shape.ofStates("| set sep_K.tif|pic.eps, folder switched, 1 to 5 ms",
                "file=" + pc.resolve("sep_K.tif") + "|" + pc.resolve("pic.eps"), switched(pc, 1, 5), versions(pc),
                both, Call.CLIENT_INFO));

        // Names that match a named-colour family's pattern but name no
        // colour (files being copied in) created and removed beside a
        // family that never changes.
        for (int count : new int[] {200, 2000}) {
            Path churn = Files.createDirectories(images.resolve("churn" + count));
            Files.write(churn.resolve("job_100.tif"), tiff);
            Files.write(churn.resolve("job_116.tif"), tiff);
            shapes.add(new Shape("job_100 + job_116 beside " + count
                            + " names job_tmpN.tif created or removed, 20 to 60 ms",
                    "file=" + churn.resolve("job_100.tif"), () -> {
                        Path name = churn.resolve("job_tmp" + ThreadLocalRandom.current().nextInt(count) + ".tif");
                        if (Files.exists(name)) {
                            remove(name);
                        } else {
                            put(name, new byte[] {'x'});
                        }
                        sleepMs(20, 60);
                    }, s -> s.equals(set("job_100.tif", "job_116.tif")), ".*job_116\\.tif.*"));
        }

        // The same plates by two spellings (relative to HighresPath and
        // whole) and by hard links in other folders, in a quiet folder:
        // each name answers the family of the folder it is named in.
        Path rs = Files.createDirectories(images.resolve("rs"));
        Path o0 = Files.createDirectories(images.resolve("o0")), o1 = Files.createDirectories(images.resolve("o1"));
        plates(rs, tiffInk, "sep_C.tif", "sep_M.tif", "sep_Y.tif", "sep_K.tif");
        for (String n : new String[] {"job_100.tif", "job_116.tif", "job_123.tif"}) Files.write(rs.resolve(n), tiff);
        Files.write(o0.resolve("job_100.tif"), tiff);
        Files.createLink(o0.resolve("job_130.tif"), rs.resolve("job_116.tif"));
        Files.createLink(o1.resolve("plate.tif"), rs.resolve("sep_C.tif"));
        String cmykChannels = "Cyan=sep_C.tif Magenta=sep_M.tif Yellow=sep_Y.tif Black=sep_K.tif";
        String jobChannels = "100=job_100.tif 116=job_116.tif 123=job_123.tif";
        List<String[]> spellings = List.of(
                new String[] {"file=rs/sep_K.tif", cmykChannels},
                new String[] {"file=" + rs.resolve("sep_K.tif"), cmykChannels},
                new String[] {"file=./rs/sep_M.tif", cmykChannels},
                new String[] {"file=rs/job_100.tif", jobChannels},
                new String[] {"file=" + rs.resolve("job_123.tif"), jobChannels},
                new String[] {"file=o0/../rs/job_116.tif", jobChannels},
                new String[] {"file=" + o0.resolve("job_130.tif"), "100=job_100.tif 130=job_130.tif"},
                new String[] {"file=o1/plate.tif", "Mono=plate.tif"},
                new String[] {"file=rs/sep_K.tif&diff=" + rs.resolve("sep_K.tif"), cmykChannels + " " + cmykChannels});
        for (Call call : new Call[] {Call.SERVER_PARAMS, Call.CLIENT_PARAMS})
            shapes.add(Shape.alternating("two spellings and hard links of one folder's plates, quiet", () -> sleepMs(50, 50),
                    spellings, call));

        final String filter = only;
        shapes.removeIf(shape -> !shape.name.contains(filter));
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        boolean bad = false;
        for (Shape shape : shapes) {
            if (shape.states != null) {
                // The replies of each state in a quiet folder.
                for (Runnable state : shape.states) {
                    state.run();
                    TreeSet<String> seen = new TreeSet<>();
                    for (int i = 0; i < 3; ++i) {
                        sleepMs(30, 30);
                        String reply = call(bean, client, shape);
                        if (i == 0 && System.getenv("FAMILY_STRESS_SHOW") != null) System.out.println("    " + reply);
                        seen.add(outcome(reply, shape.call));
                    }
                    if (seen.size() != 1) System.out.println("    quiet state answers differently: " + seen);
                    for (String o : seen) if (!shape.learned.contains(o)) shape.learned.add(o);
                }
                System.out.println(shape.name + ": states answer " + shape.learned);
            }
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
                        if (shape.alternatives != null) {
                            String[] ask = shape.alternatives.get(
                                    ThreadLocalRandom.current().nextInt(shape.alternatives.size()));
                            String reply = call(bean, client, shape, ask[0]);
                            requests.incrementAndGet();
                            if (!reply.startsWith("<status><value>0</value>")) {
                                otherFailures.incrementAndGet();
                                synchronized (examples) {
                                    if (examples.size() < 3) examples.add("failure: " + ask[0] + ": " + reply);
                                }
                                continue;
                            }
                            successes.incrementAndGet();
                            String got = channels(reply);
                            if (!got.equals(ask[1])) {
                                neverStood.incrementAndGet();
                                synchronized (examples) {
                                    if (examples.size() < 3) examples.add("never stood: " + ask[0] + ": " + got);
                                }
                            }
                            continue;
                        }
                        String reply = call(bean, client, shape);
                        requests.incrementAndGet();
                        if (shape.states != null && reply.startsWith("<status><value>0</value>")) {
                            successes.incrementAndGet();
                            String o = outcome(reply, shape.call);
                            if (!shape.learned.contains(o)) {
                                neverStood.incrementAndGet();
                                synchronized (examples) {
                                    if (examples.size() < 3) examples.add("never stood: " + o + " in " + reply);
                                }
                            }
                            continue;
                        }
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
