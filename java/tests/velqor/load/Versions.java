package velqor.load;

import com.qelographics.dorvane.client.Velqor;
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
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.LongAdder;
import java.util.function.IntBinaryOperator;
import java.util.regex.Matcher;
import qz.imagebean.session.ImageBean;

/**
 * A plate replaced on disk while the load runs: versions of one file name,
 * each of another size and ink (netpbm bitmaps stored as Group 4 TIFF by
 * ImageMagick), put in place by rename or written over the file in place by
 * a thread of its own. The references of every version (the whole plate's
 * dots from the bitmap's own ink, the image parameters of both classes, the
 * fitted server preview and the whole plate's preview file) are taken
 * before the load starts, one version at a time. During the load every reply
 * about the plate must be one version's: a reply that matches none is a
 * mix of two versions. The fitted preview is also read fast; when it
 * reports quality 0 it must be a version's high-quality picture. A request
 * that overlapped an in-place write is not judged, since a half-written
 * file shows whatever it holds; it must only answer in its native's form.
 * Built once; the counters are thread-safe.
 */
final class Versions {
    static final class Version {
        final String name;
        final byte[] bytes;
        final Ink ink;
        double dots;
        String beanParams;
        String clientParams;
        byte[] fitted;
        byte[] whole;

        Version(String name, byte[] bytes, Ink ink) {
            this.name = name;
            this.bytes = bytes;
            this.ink = ink;
        }
    }

    /** The fitted server preview and the whole plate's preview (2 dots/mm). */
    static final String FITTED = "&px=300&py=200&hq=1";
    /** The fitted server preview read fast: judged when it reports quality 0. */
    static final String FAST = "&px=300&py=200";
    static final String WHOLE = "&res=2&hq=1";
    static final String[] KINDS = {"dots", "params", "fitted", "fast", "whole"};

    final Path file;
    final List<Version> all = new ArrayList<>();
    /** In-place writes begun and ended: odd while one runs. */
    final AtomicLong inPlace = new AtomicLong();
    final LongAdder renames = new LongAdder();
    final LongAdder inPlaceWrites = new LongAdder();
    final LongAdder judged = new LongAdder();
    final LongAdder notJudged = new LongAdder();
    final LongAdder changedWhileRead = new LongAdder();
    final LongAdder canceled = new LongAdder();
    final LongAdder partial = new LongAdder();
    final LongAdder mixes = new LongAdder();
    final LongAdder[] matches;
    volatile boolean stop;

    private Versions(Path file) {
        this.file = file;
        matches = new LongAdder[5];
        for (int i = 0; i < matches.length; ++i) matches[i] = new LongAdder();
    }

    static Versions make(Path images) throws Exception {
        Path src = Files.createDirectories(images.resolve("sources"));
        Versions versions = new Versions(images.resolve("versioned.tif"));
        int[][] sizes = {{1200, 900}, {900, 1300}, {1500, 700}, {700, 500}, {1000, 1000}};
        for (int i = 0; i < sizes.length; ++i) {
            final int k = i;
            IntBinaryOperator ink = (x, y) -> ((x / (4 + k) + y / (3 + 2 * k)) % (2 + k) == 0)
                    || ((x * (5 + k) + y * 3) % (17 + k) < 2 + k) ? 1 : 0;
            Path pbm = Plates.pbm(src, "version_" + i, sizes[i][0], sizes[i][1], ink);
            Path tif = src.resolve("version_" + i + ".tif");
            Plates.tool(images, "convert", pbm.toString(), "-units", "PixelsPerInch", "-density", "600",
                    "-compress", "Group4", tif.toString());
            versions.all.add(new Version("v" + i, Files.readAllBytes(tif), Ink.read(pbm)));
        }
        for (int i = 0; i < versions.all.size(); ++i)
            for (int j = 0; j < i; ++j)
                if (versions.all.get(i).bytes.length == versions.all.get(j).bytes.length)
                    throw new IllegalStateException("two versions of one file size: an in-place write would not be seen");
        versions.putByRename(versions.all.get(0));
        return versions;
    }

    String request() {
        return "file=" + file;
    }

    void putByRename(Version v) throws Exception {
        Path next = file.resolveSibling("versioned.next");
        Files.write(next, v.bytes);
        Files.move(next, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    void putInPlace(Version v) throws Exception {
        inPlace.incrementAndGet();
        try {
            Files.write(file, v.bytes, StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING);
        } finally {
            inPlace.incrementAndGet();
        }
    }

    /** Single-threaded, before the load: each version's replies, put in place by rename. */
    void warmUp(ImageBean bean, Velqor client, java.util.function.Function<String, Path> fileOf) throws Exception {
        for (Version v : all) {
            putByRename(v);
            v.dots = v.ink.count(0, 0, v.ink.width, v.ink.height) * 100.0 / ((double) v.ink.width * v.ink.height);
            String dots = bean.GetImageInfo(request() + "&opmask=1");
            Double got = dotValue(dots);
            if (got == null || Math.abs(got - v.dots) > 1e-6)
                throw new IllegalStateException(v.name + ": dots " + dots + ", the bitmap's ink is " + v.dots);
            v.beanParams = bean.GetImageParams(request());
            v.clientParams = client.GetImageParams(request(), 1);
            if (!v.beanParams.startsWith("<status><value>0</value><parameters>"))
                throw new IllegalStateException(v.name + ": " + v.beanParams);
            byte[] data = bean.GetPreviewData(request() + FITTED);
            if (data == null || data.length < 3 || data[0] != 0 || data[1] != 0)
                throw new IllegalStateException(v.name + ": fitted preview " + Arrays.toString(data));
            v.fitted = Arrays.copyOfRange(data, 2, data.length);
            String url = bean.GetPreviewURL(request() + WHOLE);
            Matcher m = LoadRun.FILE.matcher(url);
            if (!m.matches() || m.group(2) != null) throw new IllegalStateException(v.name + ": " + url);
            v.whole = Files.readAllBytes(fileOf.apply(m.group(1)));
            bean.DeletePreviewImage("url=" + LoadRun.encode(m.group(1)));
            System.out.printf(Locale.ROOT, "version %s: %d x %d pixels, %d bytes, dots %.6f %%%n", v.name,
                    v.ink.width, v.ink.height, v.bytes.length, v.dots);
        }
        for (int i = 0; i < all.size(); ++i)
            for (int j = 0; j < i; ++j)
                if (Arrays.equals(all.get(i).fitted, all.get(j).fitted) || all.get(i).beanParams.equals(all.get(j).beanParams))
                    throw new IllegalStateException("versions " + i + " and " + j + " cannot be told apart");
        putByRename(all.get(0));
    }

    /** The replacing thread: a random version by rename or in place, then a short pause. */
    void replace(long seed) {
        Random r = new Random(seed ^ 0x5DEECE66DL);
        while (!stop) {
            Version v = all.get(r.nextInt(all.size()));
            try {
                if (r.nextInt(3) == 0) {
                    putInPlace(v);
                    inPlaceWrites.increment();
                } else {
                    putByRename(v);
                    renames.increment();
                }
                Thread.sleep(5 + r.nextInt(60));
            } catch (InterruptedException e) {
                return;
            } catch (Exception e) {
                throw new IllegalStateException("replacing the plate: " + e, e);
            }
        }
    }

    static Double dotValue(String reply) {
        Matcher m = LoadRun.DOT.matcher(reply == null ? "" : reply);
        if (!m.find() || !reply.startsWith("<status><value>0</value><info>")) return null;
        return Double.parseDouble(m.group(2));
    }

    /** One request about the plate, judged against every version. */
    void request(LoadRun run, LoadRun.Worker w) {
        Random r = w.random;
        String kind = KINDS[r.nextInt(KINDS.length)];
        // The fitted preview is the server class's only (its GetPreviewData).
        boolean server = kind.equals("fitted") || kind.equals("fast") || r.nextBoolean();
        long before = inPlace.get();
        String request;
        String text;
        byte[] bytes = null;
        switch (kind) {
            case "dots":
                request = request() + "&opmask=1";
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetImageInfo(request) : run.client.GetImageInfo(request));
                break;
            case "params":
                request = request();
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetImageParams(request) : run.client.GetImageParams(request, 1));
                break;
            case "fitted":
            case "fast": {
                request = request() + (kind.equals("fast") ? FAST : FITTED);
                byte[] data = w.timed("versions", request, () -> run.bean.GetPreviewData(request));
                if (data != null && data.length > 2 && data[0] == 1) {
                    text = new String(data, 1, data.length - 2, StandardCharsets.UTF_8);
                } else if (data != null && data.length > 2 && data[0] == 0 && data[1] != 0) {
                    // A coarser quality: a picture still loading, not compared.
                    partial.increment();
                    return;
                } else if (data != null && data.length > 2 && data[0] == 0) {
                    text = "";
                    bytes = Arrays.copyOfRange(data, 2, data.length);
                } else {
                    text = data == null ? "null" : Arrays.toString(Arrays.copyOf(data, Math.min(8, data.length)));
                }
                break;
            }
            default: {
                request = request() + WHOLE;
                text = w.timed("versions", request,
                        () -> server ? run.bean.GetPreviewURL(request) : run.client.GetPreviewURL(request));
                Matcher m = LoadRun.FILE.matcher(text == null ? "" : text);
                if (m.matches() && m.group(2) == null) {
                    try {
                        bytes = Files.readAllBytes(run.fileOf(m.group(1)));
                    } catch (Exception e) {
                        w.fail("versions", request, text, "the preview file cannot be read: " + e);
                        return;
                    }
                    run.delete(w, m.group(1));
                }
                break;
            }
        }
        long after = inPlace.get();
        boolean overlapped = before != after || (before & 1) != 0;
        if (text != null && (text.contains("canceled") || text.contains("Canceled"))) {
            canceled.increment();
            return;
        }
        if (text != null && text.contains("changed while it was read")) {
            changedWhileRead.increment();
            return;
        }
        int match = -1;
        for (int i = 0; i < all.size() && match < 0; ++i) {
            Version v = all.get(i);
            boolean same;
            switch (kind) {
                case "dots": {
                    Double got = dotValue(text);
                    same = got != null && Math.abs(got - v.dots) <= 1e-6;
                    break;
                }
                case "params":
                    same = (server ? v.beanParams : v.clientParams).equals(text);
                    break;
                case "fitted":
                case "fast":
                    // A fast read of quality 0 shows the high-quality picture.
                    same = bytes != null && Arrays.equals(bytes, v.fitted);
                    break;
                default:
                    same = bytes != null && Arrays.equals(bytes, v.whole);
                    break;
            }
            if (same) match = i;
        }
        if (overlapped) {
            notJudged.increment();
            // Whatever a half-written file shows, the reply keeps its form.
            if (text == null) w.fail("versions", request, "null", "no reply");
            return;
        }
        judged.increment();
        if (match >= 0) {
            matches[match].increment();
            return;
        }
        mixes.increment();
        w.fail("versions", request, text == null ? "null" : text.length() > 300 ? text.substring(0, 300) : text,
                (server ? "server " : "client ") + kind + " reply matches no version of the plate");
    }

    void summary() {
        StringBuilder per = new StringBuilder();
        for (int i = 0; i < all.size(); ++i) per.append(' ').append(all.get(i).name).append('=').append(matches[i].sum());
        System.out.printf(Locale.ROOT,
                "  replaced plate: %d renames, %d in-place writes; %d replies judged (%s), %d mixes; "
                        + "%d overlapped an in-place write (not judged), %d changed while read, %d canceled, "
                        + "%d fast at a coarser quality%n",
                renames.sum(), inPlaceWrites.sum(), judged.sum(), per.toString().trim(), mixes.sum(), notJudged.sum(),
                changedWhileRead.sum(), canceled.sum(), partial.sum());
    }
}
