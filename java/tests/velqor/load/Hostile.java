package velqor.load;

import java.io.ByteArrayInputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;

/**
 * Requests a hostile or careless caller sends, mixed into the load: files
 * that are missing, folders, not images, empty or cut short; request texts
 * with broken escapes, absurd numbers, unknown or repeated keys, markup and
 * lone surrogates; and a plate cut short on disk while the server has it
 * open. None may crash or stall the JVM (the run's watchdog and -Xcheck:jni
 * see to that); every reply must be in its native's form and, for status
 * texts, well-formed XML; a request that cannot succeed must answer an error.
 * The valid requests running beside them are checked as always.
 *
 * Made once by LoadRun before the workers start; its files are read-only
 * afterwards, except the shrinking copies, which each worker names for
 * itself.
 */
final class Hostile {
    /** A request that cannot succeed, or one that may (a malformed text over a valid plate). */
    record Case(String request, boolean mustFail, String what) {}

    private final Path images;
    private final List<Plates.Plate> plates;
    private final List<Path> failing = new ArrayList<>();
    private final List<Path> cut = new ArrayList<>();
    private final DocumentBuilderFactory xml = DocumentBuilderFactory.newInstance();
    /** Files beside and above the preview folder that no preview URL may reach. */
    final List<Path> canaries = new ArrayList<>();
    static final String CANARY = "canary: no preview URL may read or delete this file";

    // The first three name the file the request reads.
    static final String[] KEYS = {"file", "path", "url", "diff", "gdfile", "res", "px", "py", "x1", "y1", "x2", "y2", "hq", "hs",
        "color", "opmask", "rs", "ftbtlx", "ftbtly", "ftbbrx", "ftbbry", "applydist", "distx", "disty", "mirror",
        "save", "cad", "zoom", "rot"};
    static final String[] VALUES = {"", "-1", "0", "1", "2", "3", "1e308", "-1e308", "NaN", "Infinity", "-Infinity",
        "4294967297", "-2147483648", "2147483647", "0x10", "1,5", " 7", "%", "%zz", "%00", "%FF%FE", "\uD800",
        "\uDFFF\uD800", "<a>&amp;]]>", "\"'", "..", "../../../etc/passwd", "/", "|", "||", "&", "=", "==="};

    Hostile(Path images, List<Plates.Plate> plates) throws Exception {
        this.images = images;
        this.plates = plates;
        Path folder = Files.createDirectories(images.resolve("hostile"));
        for (Path canary : new Path[] {images.getParent().resolve("canary.txt"), images.resolve("canary.txt"),
                 images.getParent().resolve("web/canary.txt")})
            canaries.add(Files.writeString(canary, CANARY));
        failing.add(folder.resolve("missing.tif"));
        failing.add(Files.createDirectories(folder.resolve("folder.tif")));
        failing.add(Files.writeString(folder.resolve("text.tif"), "not an image at all\n"));
        failing.add(Files.write(folder.resolve("empty.tif"), new byte[0]));
        failing.add(Files.write(folder.resolve("magic.tif"), new byte[] {'I', 'I', 42, 0}));
        failing.add(Files.write(folder.resolve("magic.eps"), "%!PS-Adobe-3.0 EPSF-3.0\n".getBytes(StandardCharsets.US_ASCII)));
        // Every plate cut at a third and at two thirds: the directory may be
        // gone or the data may end early; either way nothing may crash.
        for (Plates.Plate plate : plates) {
            byte[] bytes = Files.readAllBytes(plate.file);
            String name = plate.file.getFileName().toString();
            for (int part = 1; part <= 2; ++part) {
                Path copy = folder.resolve("cut" + part + "_" + name);
                Files.write(copy, java.util.Arrays.copyOf(bytes, bytes.length * part / 3));
                cut.add(copy);
            }
        }
    }

    /** One hostile request for a native that reads images. */
    Case next(Random r) {
        switch (r.nextInt(4)) {
            case 0: {
                Path file = failing.get(r.nextInt(failing.size()));
                return new Case("file=" + file + tail(r, 2, 3), true, "bad file " + file.getFileName());
            }
            case 1: {
                Path file = cut.get(r.nextInt(cut.size()));
                return new Case("file=" + file + tail(r, 2, 0), false, "cut file " + file.getFileName());
            }
            case 2:
                // A valid plate with hostile keys around it.
                return new Case("file=" + plates.get(r.nextInt(plates.size())).file + tail(r, 1 + r.nextInt(8), 0),
                        false, "hostile keys");
            default:
                return new Case(garbage(r), false, "garbage");
        }
    }

    /** Hostile keys and values; the first skip keys are left out. */
    /** A preview URL that names a file outside the preview folder. */
    static String escapingUrl(Random r) {
        String[] tails = {"../canary.txt", "../../canary.txt", "../../images/canary.txt", "..%2f..%2fcanary.txt",
            "%2e%2e/%2e%2e/canary.txt", "..\\..\\canary.txt", "/../../canary.txt", "./../canary.txt"};
        String[] prefixes = {"http://host/PreviewImages/", "http://host/PreviewImages", "", "/", "file:///"};
        return "url=" + prefixes[r.nextInt(prefixes.length)] + tails[r.nextInt(tails.length)];
    }

    /** Why the canaries show a preview URL that escaped (null when none did). */
    String canaryProblem() throws Exception {
        for (Path canary : canaries)
            if (!Files.exists(canary) || !CANARY.equals(Files.readString(canary))) return canary + " was deleted or changed";
        return null;
    }

    private static String tail(Random r, int keys, int skip) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < keys; ++i) {
            b.append('&').append(KEYS[skip + r.nextInt(KEYS.length - skip)]).append('=');
            b.append(VALUES[r.nextInt(VALUES.length)]);
        }
        return b.toString();
    }

    private static String garbage(Random r) {
        String alphabet = "&&&===%%|;,.-+eE0123456789xfilehqpres<>\"'/\\\u00e9\uD800 ";
        int n = r.nextInt(8) == 0 ? 20000 + r.nextInt(60000) : r.nextInt(200);
        StringBuilder b = new StringBuilder(n);
        for (int i = 0; i < n; ++i) b.append(alphabet.charAt(r.nextInt(alphabet.length())));
        return b.toString();
    }

    /**
     * A copy of a plate that is cut short on disk after the server opened
     * it: the worker asks for it, shrinks it, asks again and removes it.
     */
    Path shrinkingCopy(Random r, int worker, int n) throws Exception {
        Plates.Plate plate = plates.get(r.nextInt(plates.size()));
        String name = plate.file.getFileName().toString();
        Path copy = images.resolve("hostile/shrink_" + worker + "_" + n + "_" + name);
        Files.copy(plate.file, copy, StandardCopyOption.REPLACE_EXISTING);
        return copy;
    }

    static void shrink(Path file, Random r) throws Exception {
        try (RandomAccessFile f = new RandomAccessFile(file.toFile(), "rw")) {
            f.setLength(f.length() * (1 + r.nextInt(3)) / 5);
        }
    }

    // ---- reply forms ---------------------------------------------------------

    /** Why a status reply is not one (null when it is): well-formed XML with a value, a message when it fails. */
    String statusProblem(String reply, boolean mustFail) {
        if (reply == null) return "null reply";
        if (reply.isEmpty()) return mustFail ? "an empty reply where an error was due" : null;
        if (!reply.startsWith("<status><value>")) return "not a status reply";
        try {
            DocumentBuilder parser = xml.newDocumentBuilder();
            parser.setErrorHandler(new org.xml.sax.helpers.DefaultHandler() {
                @Override
                public void fatalError(org.xml.sax.SAXParseException e) throws org.xml.sax.SAXException {
                    throw e;
                }
            });
            parser.parse(new ByteArrayInputStream(reply.getBytes(StandardCharsets.UTF_8)));
        } catch (Exception e) {
            return "not well-formed XML (" + e.getMessage() + ")";
        }
        boolean ok = reply.startsWith("<status><value>0</value>");
        if (mustFail && ok) return "success for a request that cannot succeed";
        if (!ok && !reply.contains("<message>")) return "an error without a message";
        return null;
    }

    /** Why a client pixel array is not one (null when it is). */
    static String pixelsProblem(int[] data, boolean mustFail) {
        if (data == null) return "null reply";
        if (data.length < 6) return "no header";
        if (data[0] == 0) {
            if (mustFail) return "success for a request that cannot succeed";
            if (data[2] < 0 || data[3] < 0 || data.length != 6 + (long) data[2] * data[3]) return "pixels do not fit the header";
        } else if (data.length != 6) {
            return "an error with pixels";
        }
        return null;
    }

    /** Why the server's preview bytes are not a reply (null when they are). */
    static String bytesProblem(byte[] data, boolean mustFail) {
        if (data == null || data.length < 2) return "no reply";
        if (data[0] == 1) return null;
        if (data[0] != 0) return "first byte " + data[0];
        if (mustFail) return "success for a request that cannot succeed";
        boolean jpeg = data.length > 4 && (data[2] & 0xFF) == 0xFF && (data[3] & 0xFF) == 0xD8;
        boolean png = data.length > 4 && (data[2] & 0xFF) == 0x89 && data[3] == 'P';
        return jpeg || png ? null : "neither an error nor a JPEG or PNG";
    }
}
