package velqor.load;

import com.qelographics.dorvane.client.Velqor;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.atomic.LongAdder;
import java.util.function.IntBinaryOperator;
import java.util.regex.Matcher;
import qz.imagebean.session.ImageBean;

/**
 * Plates replaced on disk while the load runs. Each format (TIFF, ZRL, EPS,
 * QV) has five versions of one plate, each of another size and ink, and two
 * files of them: one replaced by rename, one written over in place (O_TRUNC,
 * then 64 KiB writes). One thread replaces a random file by a random version
 * every 1 to 5 ms. The TIFF files are also asked for under two spellings at
 * once ("v.tif|./v.tif"), by a path that climbs ("sub/../v.tif") and as the
 * second file of a set whose first file never changes. A third TIFF file is
 * a symbolic link retargeted (a new link to another version renamed over
 * it), asked for alone and under two spellings at once ("cur.tif|./cur.tif",
 * "sub/../cur.tif|cur.tif"): every spelling of the link in one request must
 * read one version. Groups of names that change together
 * (NameGroups: a job folder swapped by a link, the middle link of a chain, two
 * hard links of one file and a set, the last two replaced name by name) are
 * subjects too, each changed by a thread of its own; their state is which
 * version each name shows, and a half-replaced pair is a state.
 *
 * The versions: netpbm bitmaps stored by ImageMagick (Group 4, uncompressed
 * and LZW TIFF), libtiff's tiff2ps -e of those TIFFs (EPS), the server's own
 * ZRL export of them (made once, before the load, and read back as checked
 * against the bitmap's ink), and QV files written here from the bitmaps
 * (the format's layout is ours: outside/qvct/README.md).
 *
 * Before the load, every request form's replies are recorded for each state
 * (a version, or a group's state) one at a time, by putting it on disk and
 * asking once: the whole plate's dots of both classes (the single files'
 * checked against the bitmap's own ink), image parameters of both classes,
 * the server's fitted preview (px=300&py=200&hq=1) and the whole plate's
 * preview file. During the load a success must equal one state's reply; a
 * fast fitted preview of quality 0 must equal a state's high-quality one
 * (coarser ones are counted, not compared). A success that matches no
 * state fails the run: a mix (names replaced by rename or retargeted) or a
 * torn success (written in place). "changed while it was read" and cancelled
 * replies are counted and accepted; other errors are accepted only for the
 * files written in place (a request may open such a file half-written) and
 * fail the run for the others, which are always whole on disk. The summary
 * counts, per request form, replies, successes, mixes and failures by reason,
 * and the mixes per kind of reply.
 *
 * Built once; the counters are thread-safe. The warm-up runs on one thread
 * before any replacing thread starts.
 */
final class Versions {
    static final String[] FORMATS = {"TIFF", "ZRL", "EPS", "QV"};
    static final String[] WAYS = {"rename", "in place", "link", "folder link", "middle link", "hard links",
        "file by file"};
    static final int RENAME = 0;
    static final int IN_PLACE = 1;
    /** A symbolic link to one of the versions' files, retargeted by renaming a new link over it. */
    static final int LINK = 2;
    /** Groups of names changed together (NameGroups): a job folder swapped by a link, a link chain, two hard links, a set. */
    static final int FOLDER = 3, CHAIN = 4, HARD_LINKS = 5, ONE_BY_ONE = 6;

    /** The fitted server preview and the whole plate's preview (2 dots/mm). */
    static final String FITTED = "&px=300&py=200&hq=1";
    /** The fitted server preview read fast: judged when it reports quality 0. */
    static final String FAST = "&px=300&py=200";
    static final String WHOLE = "&res=2&hq=1";
    /** What a worker asks; the references are recorded per reply kind. */
    static final String[] KINDS = {"dots", "params", "fitted", "fast", "whole"};
    static final int DOTS_SERVER = 0, DOTS_CLIENT = 1, PARAMS_SERVER = 2, PARAMS_CLIENT = 3, FITTED_REF = 4,
            WHOLE_REF = 5, REFERENCES = 6;

    /** One file replaced on disk: its format's versions and how it is replaced (NameGroups: several names). */
    static class Subject {
        final int format;
        final int way;
        final Path file;
        final List<byte[]> versions;
        final LongAdder replaced = new LongAdder();

        Subject(int format, int way, Path file, List<byte[]> versions) {
            this.format = format;
            this.way = way;
            this.file = file;
            this.versions = versions;
        }

        /** How many states it can stand in on disk: for one file, its versions. */
        int states() {
            return versions.size();
        }

        /** Puts a state in place whole (before the load, to record its replies). */
        void putState(int state) throws Exception {
            putWhole(this, state);
        }
    }

    /** One way of asking about a subject, with each state's recorded replies. */
    static final class Form {
        final String name;
        final Subject subject;
        final String request;
        /** Whether the whole plate's dots must be each version's ink (a single file). */
        final boolean single;
        /** references[state][kind]: the reply text (UTF-8) or picture bytes. */
        byte[][][] references;
        final LongAdder replies = new LongAdder();
        final LongAdder matched = new LongAdder();
        final LongAdder noVersion = new LongAdder();
        final LongAdder changed = new LongAdder();
        final LongAdder errors = new LongAdder();
        final LongAdder canceled = new LongAdder();
        final LongAdder partial = new LongAdder();
        /** Per reply kind (KINDS): the replies, and the successes that matched no state. */
        final LongAdder[] kindReplies = adders(), kindNoVersion = adders();

        private static LongAdder[] adders() {
            LongAdder[] all = new LongAdder[KINDS.length];
            for (int i = 0; i < all.length; ++i) all[i] = new LongAdder();
            return all;
        }

        Form(String name, Subject subject, String request, boolean single) {
            this.name = name;
            this.subject = subject;
            this.request = request;
            this.single = single;
        }
    }

    final List<Subject> subjects = new ArrayList<>();
    final List<Form> forms = new ArrayList<>();
    /** The ink of each version (the same pixels in every format). */
    final List<Ink> inks = new ArrayList<>();
    volatile boolean stop;

    static byte[] utf8(String text) {
        return text == null ? null : text.getBytes(StandardCharsets.UTF_8);
    }

    /** The versions' bitmaps, and every format's files of them. */
    static Versions make(Path images, ImageBean bean) throws Exception {
        long start = System.nanoTime();
        Path src = Files.createDirectories(images.resolve("sources"));
        Path folder = Files.createDirectories(images.resolve("versions"));
        Files.createDirectories(folder.resolve("sub"));
        Versions versions = new Versions();
        int[][] sizes = {{1200, 900}, {900, 1300}, {1500, 700}, {700, 500}, {1000, 1000}};
        String[] compressions = {"Group4", "None", "LZW", "Group4", "None"};
        List<byte[]> tiffs = new ArrayList<>(), eps = new ArrayList<>(), zrl = new ArrayList<>(),
                qv = new ArrayList<>();
        for (int i = 0; i < sizes.length; ++i) {
            final int k = i;
            IntBinaryOperator ink = (x, y) -> ((x / (4 + k) + y / (3 + 2 * k)) % (2 + k) == 0)
                    || ((x * (5 + k) + y * 3) % (17 + k) < 2 + k) ? 1 : 0;
            Path pbm = Plates.pbm(src, "version_" + i, sizes[i][0], sizes[i][1], ink);
            versions.inks.add(Ink.read(pbm));
            Path tif = src.resolve("version_" + i + ".tif");
            Plates.tool(images, "convert", pbm.toString(), "-units", "PixelsPerInch", "-density", "600",
                    "-compress", compressions[i], tif.toString());
            tiffs.add(Files.readAllBytes(tif));
            Path epsFile = src.resolve("version_" + i + ".eps");
            Plates.shell(images, "tiff2ps -e " + tif + " > " + epsFile);
            eps.add(Files.readAllBytes(epsFile));
            qv.add(qv(sizes[i][0], sizes[i][1], 600, ink));
            // The server's export of the whole TIFF plate.
            String request = "file=" + tif + "&opmask=2&save=out/version" + i + ".zrl";
            String reply = bean.GetImageInfo(request);
            Path exported = images.resolve("out/version" + i + ".zrl");
            if (!LoadRun.OK.equals(reply) || !Files.isRegularFile(exported))
                throw new IllegalStateException("the ZRL export of version " + i + ": " + reply);
            zrl.add(Files.readAllBytes(exported));
            Files.delete(exported);
        }
        String[] endings = {".tif", ".zrl", ".eps", ".qv"};
        List<List<byte[]>> all = List.of(tiffs, zrl, eps, qv);
        // A plate that never changes, the first file of a set.
        Path fixed = folder.resolve("fixed.tif");
        Files.copy(src.resolve("version_0.tif"), fixed);
        for (int f = 0; f < FORMATS.length; ++f) {
            List<byte[]> bytes = all.get(f);
            for (int i = 0; i < bytes.size(); ++i)
                for (int j = 0; j < i; ++j)
                    if (bytes.get(i).length == bytes.get(j).length)
                        throw new IllegalStateException(FORMATS[f] + " versions " + i + " and " + j
                                + " have one file size: an in-place write would not be seen");
            for (int way : new int[] {RENAME, IN_PLACE}) {
                String name = (way == RENAME ? "renamed" : "inplace") + endings[f];
                Subject s = new Subject(f, way, folder.resolve(name), bytes);
                versions.subjects.add(s);
                String tag = FORMATS[f] + " " + WAYS[way];
                versions.forms.add(new Form(tag, s, "file=" + s.file, true));
                if (f != 0) continue;
                versions.forms.add(new Form(tag + ", named twice", s,
                        "file=" + s.file + "|" + folder + "/./" + name, false));
                versions.forms.add(new Form(tag + ", by sub/..", s, "file=" + folder + "/sub/../" + name, true));
                versions.forms.add(new Form(tag + ", second of a set", s, "file=" + fixed + "|" + s.file, false));
            }
        }
        // The retargeted link: each version a file of its own beside it.
        Subject link = new Subject(0, LINK, folder.resolve("cur.tif"), tiffs);
        for (int i = 0; i < tiffs.size(); ++i) Files.write(linkTarget(link, i), tiffs.get(i));
        versions.subjects.add(link);
        versions.forms.add(new Form("TIFF link", link, "file=" + link.file, true));
        versions.forms.add(new Form("TIFF link, named twice", link,
                "file=" + link.file + "|" + folder + "/./cur.tif", false));
        versions.forms.add(new Form("TIFF link, by sub/.. and plainly", link,
                "file=" + folder + "/sub/../cur.tif|" + link.file, false));
        NameGroups.add(versions, folder, tiffs);
        for (Subject s : versions.subjects) s.putState(0);
        System.out.printf(Locale.ROOT, "replaced plates: versions made in %.1f s%n", (System.nanoTime() - start) / 1e9);
        return versions;
    }

    /** A QV file (outside/qvct/README.md) of a bitmap: 512-byte header, then each row's transitions. */
    static byte[] qv(int width, int height, int dpi, IntBinaryOperator ink) {
        ByteArrayOutputStream rows = new ByteArrayOutputStream();
        int most = 0;
        int[] columns = new int[width + 1];
        for (int y = 0; y < height; ++y) {
            int count = 0, colour = 0;
            for (int x = 0; x < width; ++x) {
                int v = ink.applyAsInt(x, y);
                if (v != colour) {
                    columns[count++] = x;
                    colour = v;
                }
            }
            most = Math.max(most, count);
            varint(rows, count);
            for (int i = 0; i < count; ++i) varint(rows, i == 0 ? columns[0] : columns[i] - columns[i - 1]);
        }
        ByteBuffer header = ByteBuffer.allocate(512).order(ByteOrder.LITTLE_ENDIAN);
        header.putShort(0, (short) 0x3148).putShort(2, (short) 1).putShort(4, (short) 0);
        header.putInt(16, dpi).putInt(24, height).putInt(28, width).putInt(32, height).putInt(36, width);
        header.putInt(44, most).putInt(68, 512);
        return Plates.concat(header.array(), rows.toByteArray());
    }

    private static void varint(ByteArrayOutputStream out, int value) {
        while ((value & ~0x7F) != 0) {
            out.write((value & 0x7F) | 0x80);
            value >>>= 7;
        }
        out.write(value);
    }

    /** The file of one version that a link subject points to ("cur.tif.v2"). */
    static Path linkTarget(Subject s, int version) {
        return s.file.resolveSibling(s.file.getFileName() + ".v" + version);
    }

    /** Puts a version in place the subject's way. */
    static void put(Subject s, int version) throws Exception {
        if (s.way == IN_PLACE)
            putInPlace(s, version);
        else if (s.way == LINK)
            retarget(s, version);
        else
            putByRename(s, version);
    }

    /** Puts a version in place whole at once: the link retargeted, any other file renamed over. */
    static void putWhole(Subject s, int version) throws Exception {
        if (s.way == LINK)
            retarget(s, version);
        else
            putByRename(s, version);
    }

    /** Renames a new link to the version's file over the subject (a relative link, as tools make them). */
    static void retarget(Subject s, int version) throws Exception {
        linkOver(s.file, linkTarget(s, version).getFileName());
    }

    static void putByRename(Subject s, int version) throws Exception {
        renameOver(s.file, s.versions.get(version));
    }

    /** Writes the bytes beside the name ("name.next") and renames them over it: a new file, whole at once. */
    static void renameOver(Path name, byte[] bytes) throws Exception {
        Path next = name.resolveSibling(name.getFileName() + ".next");
        Files.write(next, bytes);
        Files.move(next, name, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    /** Renames a new symbolic link to target (as written, relative to the name's folder) over the name. */
    static void linkOver(Path name, Path target) throws Exception {
        Path next = name.resolveSibling(name.getFileName() + ".next");
        Files.deleteIfExists(next);
        Files.createSymbolicLink(next, target);
        Files.move(next, name, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    /** Truncates the file, then writes the version 64 KiB at a time. */
    static void putInPlace(Subject s, int version) throws Exception {
        byte[] bytes = s.versions.get(version);
        try (FileChannel channel = FileChannel.open(s.file, StandardOpenOption.WRITE,
                StandardOpenOption.TRUNCATE_EXISTING)) {
            for (int at = 0; at < bytes.length; at += 65536) {
                ByteBuffer part = ByteBuffer.wrap(bytes, at, Math.min(65536, bytes.length - at));
                while (part.hasRemaining()) channel.write(part);
            }
        }
    }

    /** Single-threaded, before the load: each form's replies for each state, put in place whole. */
    void warmUp(ImageBean bean, Velqor client, java.util.function.Function<String, Path> fileOf) throws Exception {
        long start = System.nanoTime();
        for (Form form : forms) form.references = new byte[form.subject.states()][][];
        for (Subject s : subjects) {
            for (int v = 0; v < s.states(); ++v) {
                s.putState(v);
                for (Form form : forms) {
                    if (form.subject != s) continue;
                    String what = form.name + (s instanceof NameGroups.Group ? " state " : " version ") + v;
                    byte[][] refs = new byte[REFERENCES][];
                    String dots = form.request + "&opmask=1";
                    refs[DOTS_SERVER] = utf8(success(what, bean.GetImageInfo(dots)));
                    refs[DOTS_CLIENT] = utf8(success(what, client.GetImageInfo(dots)));
                    refs[PARAMS_SERVER] = utf8(success(what, bean.GetImageParams(form.request)));
                    refs[PARAMS_CLIENT] = utf8(success(what, client.GetImageParams(form.request, 1)));
                    byte[] data = bean.GetPreviewData(form.request + FITTED);
                    if (data == null || data.length < 3 || data[0] != 0 || data[1] != 0)
                        throw new IllegalStateException(what + ": fitted preview " + Arrays.toString(
                                data == null ? null : Arrays.copyOf(data, Math.min(data.length, 80))));
                    refs[FITTED_REF] = Arrays.copyOfRange(data, 2, data.length);
                    String url = bean.GetPreviewURL(form.request + WHOLE);
                    Matcher m = LoadRun.FILE.matcher(url);
                    if (!m.matches() || m.group(2) != null) throw new IllegalStateException(what + ": " + url);
                    refs[WHOLE_REF] = Files.readAllBytes(fileOf.apply(m.group(1)));
                    bean.DeletePreviewImage("url=" + LoadRun.encode(m.group(1)));
                    if (form.single) {
                        Ink ink = inks.get(v);
                        double expected = ink.count(0, 0, ink.width, ink.height) * 100.0
                                / ((double) ink.width * ink.height);
                        Double got = dotValue(new String(refs[DOTS_SERVER], StandardCharsets.UTF_8));
                        if (got == null || Math.abs(got - expected) > 1e-6)
                            throw new IllegalStateException(what + ": dots " + got + ", the bitmap's ink is " + expected);
                    }
                    form.references[v] = refs;
                }
            }
            s.putState(0);
        }
        // The dots tell every state apart (each name's ink and size differ);
        // the fitted preview of a difference (a link chain read twice) may not.
        for (Form form : forms)
            for (int i = 0; i < form.references.length; ++i)
                for (int j = 0; j < i; ++j)
                    if (Arrays.equals(form.references[i][DOTS_SERVER], form.references[j][DOTS_SERVER]))
                        throw new IllegalStateException(form.name + ": states " + i + " and " + j
                                + " cannot be told apart");
        for (Ink ink : inks)
            System.out.printf(Locale.ROOT, "version: %d x %d pixels%n", ink.width, ink.height);
        System.out.printf(Locale.ROOT, "replaced plates: %d files, %d request forms, references recorded in %.1f s%n",
                subjects.size(), forms.size(), (System.nanoTime() - start) / 1e9);
    }

    private static String success(String what, String reply) {
        if (reply == null || !reply.startsWith("<status><value>0</value>"))
            throw new IllegalStateException(what + ": " + reply);
        return reply;
    }

    /**
     * The replacing threads' bodies: one for the single files, one for each
     * group of names. They run until stop is set.
     */
    List<Runnable> replacers(long seed) {
        List<Runnable> all = new ArrayList<>();
        all.add(() -> replace(seed));
        for (Subject s : subjects)
            if (s instanceof NameGroups.Group group)
                all.add(() -> change(group, new Random(seed ^ (0x9E3779B97F4A7C15L * group.way))));
        return all;
    }

    /** A group's thread: one change, then 1 to 5 ms. */
    private void change(NameGroups.Group group, Random r) {
        while (!stop) {
            try {
                group.change(r);
                Thread.sleep(1 + r.nextInt(5));
            } catch (InterruptedException e) {
                return;
            } catch (Exception e) {
                throw new IllegalStateException("changing " + group.file + ": " + e, e);
            }
        }
    }

    /** The single files' thread: a random file, a random version, its way; then 1 to 5 ms. */
    private void replace(long seed) {
        Random r = new Random(seed ^ 0x5DEECE66DL);
        List<Subject> files = subjects.stream().filter(s -> !(s instanceof NameGroups.Group)).toList();
        while (!stop) {
            Subject s = files.get(r.nextInt(files.size()));
            int version = r.nextInt(s.versions.size());
            try {
                put(s, version);
                s.replaced.increment();
                Thread.sleep(1 + r.nextInt(5));
            } catch (InterruptedException e) {
                return;
            } catch (Exception e) {
                throw new IllegalStateException("replacing " + s.file + ": " + e, e);
            }
        }
    }

    static Double dotValue(String reply) {
        Matcher m = LoadRun.DOT.matcher(reply == null ? "" : reply);
        if (!m.find() || !reply.startsWith("<status><value>0</value><info>")) return null;
        return Double.parseDouble(m.group(2));
    }

    /** One request about a replaced plate, judged against every version. */
    void request(LoadRun run, LoadRun.Worker w) {
        Random r = w.random;
        Form form = forms.get(r.nextInt(forms.size()));
        int kindIndex = r.nextInt(KINDS.length);
        String kind = KINDS[kindIndex];
        form.kindReplies[kindIndex].increment();
        // The fitted preview is the server class's only (its GetPreviewData).
        boolean server = kind.equals("fitted") || kind.equals("fast") || r.nextBoolean();
        String request;
        String text;
        byte[] got = null;
        int reference;
        boolean success;
        switch (kind) {
            case "dots":
                request = form.request + "&opmask=1";
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetImageInfo(request) : run.client.GetImageInfo(request));
                reference = server ? DOTS_SERVER : DOTS_CLIENT;
                got = utf8(text);
                success = text != null && text.startsWith("<status><value>0</value>");
                break;
            case "params":
                request = form.request;
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetImageParams(request) : run.client.GetImageParams(request, 1));
                reference = server ? PARAMS_SERVER : PARAMS_CLIENT;
                got = utf8(text);
                success = text != null && text.startsWith("<status><value>0</value>");
                break;
            case "fitted":
            case "fast": {
                request = form.request + (kind.equals("fast") ? FAST : FITTED);
                reference = FITTED_REF;
                byte[] data = w.timed("versions", request, () -> run.bean.GetPreviewData(request));
                if (data != null && data.length > 2 && data[0] == 1) {
                    text = new String(data, 1, data.length - 2, StandardCharsets.UTF_8);
                    success = false;
                } else if (data != null && data.length > 2 && data[0] == 0 && data[1] != 0) {
                    // A coarser quality: a picture still loading, not compared.
                    form.replies.increment();
                    form.partial.increment();
                    return;
                } else if (data != null && data.length > 2 && data[0] == 0) {
                    text = "a picture of " + (data.length - 2) + " bytes";
                    got = Arrays.copyOfRange(data, 2, data.length);
                    success = true;
                } else {
                    text = data == null ? "null" : Arrays.toString(Arrays.copyOf(data, Math.min(8, data.length)));
                    success = false;
                }
                break;
            }
            default: {
                request = form.request + WHOLE;
                reference = WHOLE_REF;
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetPreviewURL(request) : run.client.GetPreviewURL(request));
                Matcher m = LoadRun.FILE.matcher(text == null ? "" : text);
                success = m.matches();
                if (success && m.group(2) != null) {
                    form.replies.increment();
                    form.partial.increment();
                    run.delete(w, m.group(1));
                    return;
                }
                if (success) {
                    try {
                        got = Files.readAllBytes(run.fileOf(m.group(1)));
                    } catch (Exception e) {
                        w.fail("versions", request, text, "the preview file cannot be read: " + e);
                        return;
                    }
                    run.delete(w, m.group(1));
                }
                break;
            }
        }
        form.replies.increment();
        boolean inPlace = form.subject.way == IN_PLACE;
        if (!success) {
            if (text != null && (text.contains("canceled") || text.contains("Canceled"))) {
                form.canceled.increment();
            } else if (text != null && text.contains("changed while it was read")) {
                form.changed.increment();
            } else {
                form.errors.increment();
                // A file written in place may be opened half-written: an error is a fair reply.
                if (text == null || !inPlace)
                    w.fail("versions", request, text == null ? "null" : cut(text),
                            form.name + ": an error for a file that is whole on disk");
            }
            return;
        }
        for (byte[][] refs : form.references) {
            if (Arrays.equals(got, refs[reference])) {
                form.matched.increment();
                return;
            }
        }
        form.noVersion.increment();
        form.kindNoVersion[kindIndex].increment();
        w.fail("versions", request, cut(text), form.name + ": " + (server ? "server " : "client ") + kind
                + (inPlace ? " reply matches no version (a torn success)"
                        : form.subject instanceof NameGroups.Group
                                ? " reply matches no state the names stood in (a mix)"
                                : " reply matches no version (a mix)"));
    }

    private static String cut(String text) {
        return text.length() > 300 ? text.substring(0, 300) : text;
    }

    void summary() {
        System.out.println("  replaced plates (format, way of replacing: replacements; replies, mixes, torn"
                + " successes, \"changed\" replies; other errors, canceled, fast at a coarser quality;"
                + " per request form: replies, successes, no match, changed, errors, canceled, coarser, and where a"
                + " success matched nothing, those per kind of reply: dots and params of both classes, the server's"
                + " fitted preview read in high quality and fast, the whole plate's preview file):");
        for (int format = 0; format < FORMATS.length; ++format) {
            for (int way = 0; way < WAYS.length; ++way) {
                final int f = format, w = way;
                long replaced = 0, replies = 0, noVersion = 0, changed = 0, errors = 0, canceled = 0, partial = 0;
                for (Subject s : subjects)
                    if (s.format == f && s.way == w) replaced += s.replaced.sum();
                List<Form> mine = forms.stream().filter(x -> x.subject.format == f && x.subject.way == w).toList();
                if (replaced == 0 && mine.isEmpty()) continue;
                String tag = FORMATS[f] + " " + WAYS[w];
                StringBuilder per = new StringBuilder();
                for (Form form : mine) {
                    replies += form.replies.sum();
                    noVersion += form.noVersion.sum();
                    changed += form.changed.sum();
                    errors += form.errors.sum();
                    canceled += form.canceled.sum();
                    partial += form.partial.sum();
                    if (mine.size() == 1 && form.name.equals(tag) && form.noVersion.sum() == 0) continue;
                    per.append(String.format(Locale.ROOT,
                            "%n      %-40s replies %6d  successes %6d  no match %5d  changed %5d  errors %5d"
                                    + "  canceled %5d  coarser %5d",
                            form.name, form.replies.sum(), form.matched.sum(), form.noVersion.sum(),
                            form.changed.sum(), form.errors.sum(), form.canceled.sum(), form.partial.sum()));
                    if (form.noVersion.sum() == 0) continue;
                    per.append(String.format(Locale.ROOT, "%n        no match of replies by kind:"));
                    for (int k = 0; k < KINDS.length; ++k)
                        per.append(String.format(Locale.ROOT, " %s %d of %d", KINDS[k], form.kindNoVersion[k].sum(),
                                form.kindReplies[k].sum()));
                }
                System.out.printf(Locale.ROOT,
                        "    %-4s %-12s replaced %6d: replies %6d  mixes %5d  torn %5d  changed %5d;"
                                + "  errors %5d  canceled %5d  coarser %5d%s%n",
                        FORMATS[f], WAYS[w], replaced, replies, way != IN_PLACE ? noVersion : 0,
                        way == IN_PLACE ? noVersion : 0, changed, errors, canceled, partial, per);
            }
        }
    }
}
