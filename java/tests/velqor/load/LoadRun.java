package velqor.load;

import com.qelographics.dorvane.client.Velqor;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.LongAdder;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import qz.imagebean.session.ImageBean;

/**
 * The load run itself, in the JVM that LoadHarness starts in a folder of its
 * own: worker threads mix every native of both classes over the plates of
 * Plates, every reply is checked, a watchdog ends the run when one call
 * takes too long, and a sampler prints the process's memory and open files.
 *
 * Arguments: the folder, then options: --threads N, --seconds S (run for a
 * time) or --requests R (R requests per thread), --seed X, --sample S
 * (seconds between samples), --watchdog S (longest call allowed), --without
 * op,op (leave operations out, for runs that look past a known fault), --only
 * op,op (only these operations; "--only versions" measures the plates
 * replaced on disk, see Versions), --plates name,name (previews, pixel arrays
 * and the other per-plate requests of these plates only; a focused run).
 */
public final class LoadRun {
    static final String OK = "<status><value>0</value></status>";
    static final String CANCELED = "<status><value>0</value><preview><canceled>1</canceled></preview></status>";
    static final Pattern FILE = Pattern.compile("^<status><value>0</value><preview><file>([^<]+)</file>"
            + "(?:<quality>([0-9]+)</quality>)?</preview></status>$");

    int threads = 16;
    int seconds = 60;
    int requests = 0;
    long seed = System.nanoTime();
    int sampleSeconds = 5;
    int watchdogSeconds = 60;
    Path folder;
    Path images;
    Plates plates;
    // The plates that per-plate requests pick from (--plates; empty: all).
    final List<Plates.Plate> chosen = new ArrayList<>();
    final List<String> chosenNames = new ArrayList<>();
    Hostile hostile;
    // A plate replaced on disk while the load runs (operation "versions").
    Versions versions;
    final Velqor client = new Velqor();
    final ImageBean bean = new ImageBean();
    final AtomicInteger sequence = new AtomicInteger(1000);
    final Set<Integer> running = ConcurrentHashMap.newKeySet();
    // Preview files handed out and not yet deleted: a name handed out twice
    // means a later preview overwrote an earlier one.
    final Set<String> liveUrls = ConcurrentHashMap.newKeySet();
    final Map<String, LongAdder> failureKinds = new ConcurrentHashMap<>();
    // Preview, pixel array and preview byte requests per plate.
    final Map<String, LongAdder> plateReads = new ConcurrentHashMap<>();
    final Map<String, Stat> stats = new ConcurrentHashMap<>();
    final LongAdder calls = new LongAdder();
    final LongAdder failureCount = new LongAdder();
    final List<String> failures = new ArrayList<>();
    final Slowest slowest = new Slowest();
    final List<long[]> samples = new ArrayList<>();
    Worker[] workers;
    long startNanos;
    // Set by the watchdog: no more samples while it prints.
    volatile boolean stopped;
    // Alignment answer of the warm-up, checked against how the plates were drawn.
    double alignDx;
    double alignDy;

    static final class Stat {
        final LongAdder calls = new LongAdder();
        final LongAdder failures = new LongAdder();
        final LongAdder canceled = new LongAdder();
        final LongAdder partial = new LongAdder();
        final LongAdder compared = new LongAdder();
        final LongAdder nanos = new LongAdder();
        final AtomicLong maxNanos = new AtomicLong();
    }

    static final class Slowest {
        long nanos;
        String what = "";

        synchronized void offer(long took, String call) {
            if (took > nanos) {
                nanos = took;
                what = call;
            }
        }
    }

    Stat stat(String op) {
        return stats.computeIfAbsent(op, k -> new Stat());
    }

    /** One worker thread: its random numbers and the call it is in now. */
    final class Worker extends Thread {
        final int id;
        final Random random;
        volatile long callStart;
        volatile String call = "";
        int done;

        Worker(int id) {
            super("load-" + id);
            this.id = id;
            this.random = new Random(seed + id * 0x9E3779B97F4A7C15L);
        }

        <T> T timed(String op, String request, java.util.function.Supplier<T> body) {
            call = op + " " + request;
            callStart = System.nanoTime();
            try {
                return body.get();
            } finally {
                long took = System.nanoTime() - callStart;
                callStart = 0;
                calls.increment();
                Stat s = stat(op);
                s.calls.increment();
                s.nanos.add(took);
                s.maxNanos.accumulateAndGet(took, Math::max);
                slowest.offer(took, getName() + " " + op + " " + request);
            }
        }

        void fail(String op, String request, String reply, String why) {
            stat(op).failures.increment();
            failureCount.increment();
            int cut = why.length();
            for (char c : new char[] {'(', ':', '\n'})
                if (why.indexOf(c) >= 0) cut = Math.min(cut, why.indexOf(c));
            failureKinds.computeIfAbsent(op + ": " + why.substring(0, cut).trim(), k -> new LongAdder()).increment();
            String text = getName() + " request " + done + " " + op + ": " + why + "\n  request: " + request
                    + "\n  reply:   " + reply;
            synchronized (failures) {
                if (failures.size() < 200) failures.add(text);
                if (failures.size() <= 20) System.out.println("FAIL " + text);
            }
        }

        @Override
        public void run() {
            long deadline = startNanos + seconds * 1_000_000_000L;
            while (requests > 0 ? done < requests : System.nanoTime() < deadline) {
                try {
                    one(this);
                } catch (Throwable t) {
                    fail("java", "", String.valueOf(t), "exception in the load test " + Arrays.toString(t.getStackTrace()));
                }
                ++done;
            }
        }
    }

    // Weights of the operations a worker picks.
    static final String[] OPS = {"preview", "pixels", "bytes", "params", "dots", "screen", "align", "zrl",
        "cancel", "close", "settings", "filedata", "misc", "hostile", "versions"};
    final int[] weights = {30, 15, 5, 8, 12, 3, 3, 2, 8, 3, 3, 3, 2, 5, 6};

    void one(Worker w) throws Exception {
        int total = Arrays.stream(weights).sum();
        int pick = w.random.nextInt(total);
        int op = 0;
        while (pick >= weights[op]) pick -= weights[op++];
        switch (OPS[op]) {
            case "preview": preview(w); break;
            case "pixels": pixels(w); break;
            case "bytes": bytes(w); break;
            case "params": params(w); break;
            case "dots": dots(w); break;
            case "screen": screen(w); break;
            case "align": align(w); break;
            case "zrl": zrl(w); break;
            case "cancel": cancel(w); break;
            case "close": close(w); break;
            case "settings": settings(w); break;
            case "filedata": fileData(w); break;
            case "hostile": hostile(w); break;
            case "versions": versions.request(this, w); break;
            default: misc(w); break;
        }
    }

    // ---- requests -----------------------------------------------------------

    Plates.Plate anyPlate(Random r) {
        List<Plates.Plate> from = chosen.isEmpty() ? plates.all : chosen;
        return from.get(r.nextInt(from.size()));
    }

    /**
     * A preview area: px by py output pixels at the file's resolution / factor.
     * size receives the width and height in output pixels, and the output
     * column and row in which the image's right and bottom edges lie.
     */
    static final double[] FACTORS = {1, 1, 1.5, 2, 3, 4, 5, 6, 8, 9, 12, 16, 33, 64, 100};

    String previewRequest(Random r, Plates.Plate plate, int maxSide, int[] size) {
        plateReads.computeIfAbsent(plate.name, k -> new LongAdder()).increment();
        StringBuilder b = new StringBuilder(plate.request());
        if (plate == plates.alignMain && r.nextInt(3) == 0) b.append("&diff=").append(plates.alignSecond.file);
        if (plate.inks.size() > 1) b.append("&color=").append(1 + r.nextInt((1 << plate.inks.size()) - 1));
        if (r.nextInt(10) == 0) {
            // Fitted into a box: the whole plate.
            size[0] = 16 + r.nextInt(maxSide);
            size[1] = 16 + r.nextInt(maxSide);
            double fit = Math.min(size[0] / plate.sizeX, size[1] / plate.sizeY);
            long iw = (long) Math.floor(fit * plate.sizeX + 0.5), ih = (long) Math.floor(fit * plate.sizeY + 0.5);
            size[2] = (int) (Math.floor(plate.sizeX * fit) - (iw - size[0]) / 2);
            size[3] = (int) (Math.floor(plate.sizeY * fit) - (ih - size[1]) / 2);
            return b.append("&res=0&px=").append(size[0]).append("&py=").append(size[1]).toString();
        }
        double factor = FACTORS[r.nextInt(FACTORS.length)];
        double res = plate.resX / factor;
        int wpx = 8 + r.nextInt(maxSide), hpx = 8 + r.nextInt(maxSide);
        int imageW = (int) Math.round(plate.sizeX * res), imageH = (int) Math.round(plate.sizeY * res);
        // Mostly inside the plate; one in eight reaches over an edge.
        int x0 = r.nextInt(Math.max(1, imageW - wpx)), y0 = r.nextInt(Math.max(1, imageH - hpx));
        if (r.nextInt(8) == 0) {
            x0 -= wpx / 3;
            y0 += hpx / 3;
        }
        size[0] = wpx;
        size[1] = hpx;
        size[2] = (int) Math.floor(plate.sizeX * res) - x0;
        size[3] = (int) Math.floor(plate.sizeY * res) - y0;
        return b.append("&res=").append(res).append(area(x0 / res, y0 / res, (x0 + wpx) / res, (y0 + hpx) / res))
                .toString();
    }

    static String area(double x1, double y1, double x2, double y2) {
        return "&x1=" + Plates.mm(x1) + "&y1=" + Plates.mm(y1) + "&x2=" + Plates.mm(x2) + "&y2=" + Plates.mm(y2);
    }

    String withSequence(String request, int hs, boolean hq) {
        return request + "&hs=" + hs + (hq ? "&hq=1" : "");
    }

    static String encode(String text) {
        return URLEncoder.encode(text, StandardCharsets.UTF_8);
    }

    Path fileOf(String url) {
        String prefix = "http://host/PreviewImages/";
        if (url == null || !url.startsWith(prefix)) return null;
        return folder.resolve("web/PreviewImages.war").resolve(url.substring(prefix.length()));
    }

    /** A preview URL reply: the URL and quality, or null when cancelled (counted) or failed (reported). */
    String[] previewReply(Worker w, String op, String request, String reply) {
        if (CANCELED.equals(reply)) {
            stat(op).canceled.increment();
            return null;
        }
        Matcher m = FILE.matcher(reply == null ? "" : reply);
        if (!m.matches()) {
            w.fail(op, request, reply, "not a preview reply");
            return null;
        }
        Path file = fileOf(m.group(1));
        if (file == null || !Files.isRegularFile(file)) {
            w.fail(op, request, reply, "no preview file at " + file);
            return null;
        }
        if (!liveUrls.add(m.group(1))) {
            w.fail(op, request, reply, "the file name of a preview not yet deleted was handed out again");
            return null;
        }
        return new String[] {m.group(1), m.group(2) == null ? "0" : m.group(2)};
    }

    String getPreviewUrl(Worker w, boolean server, String op, String request, int hs) {
        running.add(hs);
        try {
            return w.timed(op, request, () -> server ? bean.GetPreviewURL(request) : client.GetPreviewURL(request));
        } finally {
            running.remove(hs);
        }
    }

    void delete(Worker w, String url) {
        String request = "url=" + encode(url);
        if (w.random.nextInt(4) == 0) {
            String data = w.timed("previewfiledata", request, () -> bean.GetPreviewFileData(request));
            if (data == null || data.isEmpty()) w.fail("previewfiledata", request, data, "no file data");
        }
        boolean server = w.random.nextBoolean();
        String reply = w.timed("deletepreview", request,
                () -> server ? bean.DeletePreviewImage(request) : client.DeletePreviewImage(request));
        if (!OK.equals(reply)) w.fail("deletepreview", request, reply, "delete failed");
        liveUrls.remove(url);
    }

    void preview(Worker w) throws Exception {
        Random r = w.random;
        Plates.Plate plate = anyPlate(r);
        boolean hq = r.nextInt(3) == 0;
        boolean server = r.nextBoolean();
        int[] size = new int[4];
        String base = previewRequest(r, plate, 900, size);
        int hs = sequence.getAndIncrement();
        String request = withSequence(base, hs, hq);
        String reply = getPreviewUrl(w, server, "preview", request, hs);
        String[] got = previewReply(w, "preview", request, reply);
        if (got == null) return;
        if (!got[1].equals("0")) stat("preview").partial.increment();
        // A fast read that reports no coarser quality shows the same picture
        // as a high-quality read of the same area.
        if (!hq && got[1].equals("0")) {
            int hs2 = sequence.getAndIncrement();
            String hqRequest = withSequence(base, hs2, true);
            String hqReply = getPreviewUrl(w, server, "preview", hqRequest, hs2);
            String[] hqGot = previewReply(w, "preview", hqRequest, hqReply);
            if (hqGot != null) {
                if (hqGot[1].equals("0")) {
                    stat("preview").compared.increment();
                    byte[] a = Files.readAllBytes(fileOf(got[0])), b = Files.readAllBytes(fileOf(hqGot[0]));
                    if (!Arrays.equals(a, b)
                            && !differs(w, "preview", request, reply,
                                    Pictures.difference(fileOf(got[0]), fileOf(hqGot[0]), size)
                                            + "\n  hq request: " + hqRequest + "\n  hq reply:   " + hqReply)) {
                        // Both pictures stay in the kept run folder for a look.
                        Path kept = Files.createDirectories(folder.resolve("differing"));
                        Files.write(kept.resolve("fast-" + hs + ".jpg"), a);
                        Files.write(kept.resolve("hq-" + hs2 + ".jpg"), b);
                    }
                } else {
                    stat("preview").partial.increment();
                }
                delete(w, hqGot[0]);
            }
        }
        delete(w, got[0]);
    }

    /**
     * A fast read that differs from the high-quality read beyond the rounding
     * tolerance: a failure, also when the difference lies at the image's
     * edge (the words say where). Returns whether the pictures match.
     */
    boolean differs(Worker w, String op, String request, String reply, String difference) {
        if (difference.startsWith(Pictures.SAME)) return true;
        w.fail(op, request, reply, difference);
        return false;
    }

    int[] previewData(Worker w, String request, int hs) {
        running.add(hs);
        try {
            return w.timed("pixels", request, () -> client.GetPreviewData(request));
        } finally {
            running.remove(hs);
        }
    }

    /** The pixel array if it is a success of the expected size; null when cancelled or failed. */
    int[] checkPixels(Worker w, String request, int[] data, int[] size, boolean fitted) {
        String shown = data == null ? "null"
                : Arrays.toString(Arrays.copyOf(data, Math.min(6, data.length))) + " (" + data.length + " ints)";
        if (data == null || data.length < 6) {
            w.fail("pixels", request, shown, "no header");
            return null;
        }
        if (data[0] == 1 && data.length == 6) {
            stat("pixels").canceled.increment();
            return null;
        }
        boolean sized = fitted ? data[2] > 0 && data[3] > 0 : data[2] == size[0] && data[3] == size[1];
        if (data[0] != 0 || !sized || data[4] != 6 || data[5] != data[2]
                || data.length != 6 + (long) data[2] * data[3]) {
            w.fail("pixels", request, shown, "not a pixel array of " + size[0] + " x " + size[1]);
            return null;
        }
        return data;
    }

    void pixels(Worker w) {
        Random r = w.random;
        Plates.Plate plate = anyPlate(r);
        boolean hq = r.nextInt(3) == 0;
        int[] size = new int[4];
        String base = previewRequest(r, plate, 400, size);
        boolean fitted = base.contains("&res=0&");
        int hs = sequence.getAndIncrement();
        String request = withSequence(base, hs, hq);
        int[] data = checkPixels(w, request, previewData(w, request, hs), size, fitted);
        if (data == null) return;
        if (data[1] != 0) stat("pixels").partial.increment();
        if (!hq && data[1] == 0) {
            int hs2 = sequence.getAndIncrement();
            String hqRequest = withSequence(base, hs2, true);
            int[] hqData = checkPixels(w, hqRequest, previewData(w, hqRequest, hs2), size, fitted);
            if (hqData == null) return;
            if (hqData[1] != 0) {
                stat("pixels").partial.increment();
                return;
            }
            stat("pixels").compared.increment();
            if (!Arrays.equals(data, hqData))
                differs(w, "pixels", request, Pictures.describe(data),
                        Pictures.difference(data, hqData, size) + "\n  hq request: " + hqRequest);
        }
    }

    void bytes(Worker w) {
        Random r = w.random;
        Plates.Plate plate = anyPlate(r);
        String base = previewRequest(r, plate, 400, new int[4]);
        int hs = sequence.getAndIncrement();
        String request = withSequence(base, hs, r.nextInt(3) == 0);
        running.add(hs);
        byte[] data;
        try {
            data = w.timed("bytes", request, () -> bean.GetPreviewData(request));
        } finally {
            running.remove(hs);
        }
        if (data != null && data.length > 2 && data[0] == 1) {
            String text = new String(data, 1, data.length - 2, StandardCharsets.UTF_8);
            // A job that another thread cancels ends with its cancel text.
            if (text.toLowerCase(java.util.Locale.ROOT).contains("cancel")) {
                stat("bytes").canceled.increment();
                return;
            }
            w.fail("bytes", request, text, "error reply");
            return;
        }
        boolean jpeg = data != null && data.length > 4 && (data[2] & 0xFF) == 0xFF && (data[3] & 0xFF) == 0xD8;
        boolean png = data != null && data.length > 4 && (data[2] & 0xFF) == 0x89 && data[3] == 'P';
        if (data == null || data[0] != 0 || !(jpeg || png))
            w.fail("bytes", request, data == null ? "null" : Arrays.toString(Arrays.copyOf(data, Math.min(8, data.length))),
                    "not a JPEG or PNG");
    }

    void params(Worker w) {
        Plates.Plate plate = anyPlate(w.random);
        String request = plate.request();
        if (w.random.nextBoolean()) {
            String reply = w.timed("params", request, () -> bean.GetImageParams(request));
            if (!plate.beanParams.equals(reply)) w.fail("params", request, reply, "differs from " + plate.beanParams);
        } else {
            String reply = w.timed("params", request, () -> client.GetImageParams(request, 1));
            if (!plate.clientParams.equals(reply)) w.fail("params", request, reply, "differs from " + plate.clientParams);
        }
    }

    static final Pattern DOT = Pattern.compile("<dotpercentage><color>([0-9]+)</color><dotvalue>([-0-9.]+)</dotvalue></dotpercentage>");

    /** Checks a dot reply against the ink of the given channels over a pixel rectangle. */
    boolean checkDots(Worker w, String request, String reply, Plates.Plate plate, List<Integer> channels, int[] rect) {
        if (reply == null || !reply.startsWith("<status><value>0</value><info>")) {
            w.fail("dots", request, reply, "error reply");
            return false;
        }
        Matcher m = DOT.matcher(reply);
        long pixels = (long) (rect[2] - rect[0]) * (rect[3] - rect[1]);
        for (int c : channels) {
            if (!m.find()) {
                w.fail("dots", request, reply, "no dot value for channel " + c);
                return false;
            }
            Ink ink = plate.inks.get(plate.channelInk[c]);
            double expected = ink.count(rect[0], rect[1], rect[2], rect[3]) * 100.0 / (pixels * ink.full);
            double got = Double.parseDouble(m.group(2));
            if (!m.group(1).equals(Integer.toString(c)) || Math.abs(got - expected) > 1e-6) {
                w.fail("dots", request, reply, String.format(java.util.Locale.ROOT,
                        "channel %d: expected %.6f over pixels %s", c, expected, Arrays.toString(rect)));
                return false;
            }
        }
        if (m.find()) w.fail("dots", request, reply, "more dot values than channels " + channels);
        return true;
    }

    void dots(Worker w) {
        Random r = w.random;
        Plates.Plate plate = anyPlate(r);
        Ink first = plate.inks.get(0);
        int mask = plate.inks.size() > 1 ? 1 + r.nextInt((1 << plate.inks.size()) - 1) : 1;
        List<Integer> channels = new ArrayList<>();
        for (int c = 0; c < plate.inks.size(); ++c)
            if ((mask & (1 << c)) != 0) channels.add(c);
        int[] rect;
        String request = plate.request() + "&opmask=1&color=" + mask;
        if (r.nextInt(8) == 0) {
            rect = new int[] {0, 0, first.width, first.height};
        } else {
            int[] sides = {9, 64, 600, Math.max(first.width, first.height)};
            int side = sides[r.nextInt(sides.length)];
            int x0 = r.nextInt(first.width), y0 = r.nextInt(first.height);
            int x1 = x0 + 1 + r.nextInt(Math.min(side, first.width - x0));
            int y1 = y0 + 1 + r.nextInt(Math.min(side, first.height - y0));
            rect = new int[] {x0, y0, x1, y1};
            request += area(x0 / plate.resX, y0 / plate.resY, x1 / plate.resX, y1 / plate.resY);
        }
        String finalRequest = request;
        boolean server = r.nextBoolean();
        String reply = w.timed("dots", request,
                () -> server ? bean.GetImageInfo(finalRequest) : client.GetImageInfo(finalRequest));
        checkDots(w, request, reply, plate, channels, rect);
    }

    static final Pattern SCREEN = Pattern.compile("<screen><color>0</color><found>1</found><angle>([-0-9.]+)</angle>"
            + "<ruling>([-0-9.]+)</ruling></screen>");

    void screen(Worker w) {
        Random r = w.random;
        Plates.Plate plate = plates.screen;
        int cx = 900 + r.nextInt(600), cy = 900 + r.nextInt(600);
        int half = 100 + r.nextInt(500);
        String request = plate.request() + "&opmask=0&color=1"
                + area((cx - half) / plate.resX, (cy - half) / plate.resY, (cx + half) / plate.resX, (cy + half) / plate.resY);
        String reply = w.timed("screen", request, () -> bean.GetImageInfo(request));
        Matcher m = SCREEN.matcher(reply == null ? "" : reply);
        if (reply == null || !reply.startsWith("<status><value>0</value><info>") || !m.find()) {
            w.fail("screen", request, reply, "no screen found");
            return;
        }
        double angle = Double.parseDouble(m.group(1)), ruling = Double.parseDouble(m.group(2));
        if (Math.abs(ruling - 150 / 25.4) > 0.1 || Math.min(angle, 90 - angle) > 1.0)
            w.fail("screen", request, reply, "not the 150 lpi, 0 degree screen");
    }

    static final Pattern ALIGN = Pattern.compile("<autoalign><found>1</found><dx>([-0-9.]+)</dx><dy>([-0-9.]+)</dy></autoalign>");

    String alignRequest(double x, double y) {
        return "file=" + plates.alignMain.file + "&diff=" + plates.alignSecond.file + "&opmask=3&color=3"
                + area(x, y, x + 51.2, y + 51.2);
    }

    void align(Worker w) {
        Random r = w.random;
        String request = alignRequest(r.nextInt(89) / 10.0, r.nextInt(89) / 10.0);
        String reply = w.timed("align", request, () -> client.GetImageInfo(request));
        Matcher m = ALIGN.matcher(reply == null ? "" : reply);
        if (!m.find()) {
            w.fail("align", request, reply, "no alignment found");
            return;
        }
        double dx = Double.parseDouble(m.group(1)), dy = Double.parseDouble(m.group(2));
        if (Math.abs(dx - alignDx) > 0.05 || Math.abs(dy - alignDy) > 0.05)
            w.fail("align", request, reply, "expected dx " + alignDx + ", dy " + alignDy);
    }

    void zrl(Worker w) throws Exception {
        int n = sequence.getAndIncrement();
        String name = "zrl-" + w.id + "-" + n;  // a name ending in _ and a number is refused
        Plates.Plate a = plates.alignMain, b = plates.alignSecond;
        String request = "file=" + a.file + "|" + b.file + "&opmask=2&color=3&save=out/" + name + ".zrl";
        String reply = w.timed("zrl", request, () -> bean.GetImageInfo(request));
        Path first = images.resolve("out/" + name + "_1.zrl"), second = images.resolve("out/" + name + "_2.zrl");
        if (!OK.equals(reply)) {
            w.fail("zrl", request, reply, "export failed");
        } else if (!Files.exists(first) || !Files.exists(second)) {
            w.fail("zrl", request, reply, "export files missing");
        } else {
            // The copy measures as its source.
            Plates.Plate copy = new Plates.Plate("zrl", second).ink(second, b.inks.get(0));
            copy.channelInk = new int[] {0};
            String back = "file=" + second + "&opmask=1&color=1";
            String measured = w.timed("dots", back, () -> bean.GetImageInfo(back));
            Ink ink = b.inks.get(0);
            checkDots(w, back, measured, copy, List.of(0), new int[] {0, 0, ink.width, ink.height});
        }
        Files.deleteIfExists(first);
        Files.deleteIfExists(second);
    }

    void cancel(Worker w) {
        Random r = w.random;
        if (r.nextBoolean()) {
            // A job that another thread runs now.
            Integer[] now = running.toArray(new Integer[0]);
            int hs = now.length > 0 ? now[r.nextInt(now.length)] : sequence.get() - 1;
            String request = "hs=" + hs;
            String reply = w.timed("cancel", request, () -> client.CancelPreviewImage(request));
            if (!OK.equals(reply)) w.fail("cancel", request, reply, "cancel failed");
            return;
        }
        // Cancelled before it starts: cancelled, or (when another job started
        // in between) run to its end.
        int hs = sequence.getAndIncrement();
        String cancel = "hs=" + hs;
        String reply = w.timed("cancel", cancel, () -> client.CancelPreviewImage(cancel));
        if (!OK.equals(reply)) w.fail("cancel", cancel, reply, "cancel failed");
        String request = withSequence(previewRequest(r, anyPlate(r), 300, new int[4]), hs, r.nextBoolean());
        String[] got = previewReply(w, "preview", request, getPreviewUrl(w, r.nextBoolean(), "preview", request, hs));
        if (got != null) delete(w, got[0]);
    }

    void close(Worker w) {
        boolean server = w.random.nextBoolean();
        String reply = w.timed("close", "", () -> server ? bean.CloseFile("x=1") : client.CloseFile(null));
        if (!OK.equals(reply)) w.fail("close", server ? "x=1" : "null", reply, "close failed");
    }

    static final Pattern SETTINGS = Pattern.compile("(abc|T[0-9]+=[0-9]+)xyz");

    void settings(Worker w) {
        String value = "T" + w.id + "=" + w.done;
        String reply = w.timed("settings", value, () -> client.SetSettings(null, value));
        if (!OK.equals(reply)) w.fail("settings", value, reply, "store failed");
        String read = w.timed("settings", "x=1", () -> client.GetSettings("x=1"));
        if (read == null || !SETTINGS.matcher(read).matches()) w.fail("settings", "x=1", read, "not a stored value");
    }

    void fileData(Worker w) {
        String path = images.resolve("notes_" + w.id + ".xfdf").toString();
        String text = "<xfdf>" + w.id + " " + w.done + " \u00e9\uD83D\uDE00</xfdf>";
        String put = w.timed("filedata", path, () -> bean.PutFileData(path, text));
        if (put != null) w.fail("filedata", path, put, "write failed");
        String read = w.timed("filedata", path, () -> bean.GetFileData(path));
        if (!text.equals(read)) w.fail("filedata", path, read, "read back differs from " + text);
    }

    void misc(Worker w) {
        String info = w.timed("misc", "GetServerInfo", () -> w.random.nextBoolean() ? bean.GetServerInfo(null)
                : client.GetServerInfo(null));
        if (info == null || !info.startsWith("<")) w.fail("misc", "GetServerInfo", info, "no server description");
        int count = w.timed("misc", "GetCount", () -> bean.GetCount("a=1&b=2&c"));
        if (count != 2) w.fail("misc", "GetCount a=1&b=2&c", Integer.toString(count), "expected 2");
        String request = "file=" + plates.all.get(0).file;
        String annotation = w.timed("misc", request, () -> bean.GetAnnotationFile(request));
        if (annotation == null || !annotation.endsWith("gs_g4.xfdf"))
            w.fail("misc", "GetAnnotationFile " + request, annotation, "not the annotation path");
    }

    /** A hostile request to one of the natives that read images (see Hostile). */
    void hostile(Worker w) throws Exception {
        Random r = w.random;
        if (r.nextInt(5) == 0) {
            shrinking(w);
            return;
        }
        if (r.nextInt(8) == 0) {
            escapingUrl(w);
            return;
        }
        if (r.nextInt(25) == 0) {
            hostileCall(w, null, false, "no request", r.nextInt(8));
            return;
        }
        Hostile.Case c = hostile.next(r);
        hostileCall(w, c.request(), c.mustFail(), c.what(), r.nextInt(8));
    }

    /** Asks native number which (0 to 7) with the request (or none) and checks the reply's form. */
    void hostileCall(Worker w, String request, boolean mustFail, String what, int which) {
        boolean server = w.random.nextBoolean();
        String shown = what + ": " + (request != null && request.length() > 300 ? request.substring(0, 300) + "..." : request);
        String problem;
        Object reply;
        switch (which) {
            case 0: {
                String text = w.timed("hostile", shown, () -> server ? bean.GetPreviewURL(request) : client.GetPreviewURL(request));
                reply = text;
                problem = hostile.statusProblem(text, mustFail);
                Matcher m = FILE.matcher(text == null ? "" : text);
                if (problem == null && m.matches()) delete(w, m.group(1));
                break;
            }
            case 1: {
                int[] data = w.timed("hostile", shown, () -> client.GetPreviewData(request));
                reply = data == null ? null : Arrays.toString(Arrays.copyOf(data, Math.min(6, data.length)));
                problem = Hostile.pixelsProblem(data, mustFail);
                break;
            }
            case 2: {
                byte[] data = w.timed("hostile", shown, () -> bean.GetPreviewData(request));
                reply = data == null ? null : new String(data, 0, Math.min(data.length, 200), StandardCharsets.ISO_8859_1);
                problem = Hostile.bytesProblem(data, mustFail);
                break;
            }
            case 3:
            case 4: {
                // A measurement, screen, alignment or export, as the request's
                // own keys may also say.
                String analysis = request == null ? null
                        : request + "&opmask=" + w.random.nextInt(4) + "&color=" + w.random.nextInt(4);
                String text = w.timed("hostile", shown, () -> server ? bean.GetImageInfo(analysis) : client.GetImageInfo(analysis));
                reply = text;
                problem = hostile.statusProblem(text, mustFail);
                break;
            }
            case 5:
            case 6: {
                String text = w.timed("hostile", shown, () -> server ? bean.GetImageParams(request) : client.GetImageParams(request, 1));
                reply = text;
                problem = hostile.statusProblem(text, mustFail);
                break;
            }
            default: {
                String text = w.timed("hostile", shown, () -> server ? bean.GetAnnotationFile(request) : client.GetAnnotationFile(request));
                reply = text;
                problem = text == null ? "null reply" : null;
                int count = w.timed("hostile", shown, () -> bean.GetCount(request));
                if (count < -1) problem = "count " + count;
                String view = w.timed("hostile", shown, () -> bean.GetViewSettings(request));
                String info = w.timed("hostile", shown, () -> server ? bean.GetServerInfo(request) : client.GetServerInfo(request));
                if (info == null || !info.startsWith("<")) problem = "no server description: " + info;
                if (problem == null) problem = listing(w, request);
                if (problem != null) reply = text + " / " + view + " / " + info;
                break;
            }
        }
        // Without a request text some natives answer nothing at all (the
        // server's preview bytes, by their rules).
        if (request == null && reply == null) problem = null;
        if (problem != null) w.fail("hostile", shown, String.valueOf(reply), problem);
    }

    /** A server object that keeps the names a listing hands back. */
    public static final class ListingBean extends ImageBean {
        final List<String> names = new ArrayList<>();

        public void sendArrayResults(String[] results) {
            // Files that other threads remove between the count and the
            // listing leave their places empty.
            for (String name : results)
                if (name != null) names.add(name);
        }
    }

    /** A listing of a hostile folder and pattern: refused, or names below the image folder only. */
    String listing(Worker w, String text) {
        ListingBean lister = new ListingBean();
        String folder = text == null ? null : text.length() > 200 ? text.substring(0, 200) : text;
        String[] patterns = {"*", "*.tif", "../*", "/*", "..", text};
        String pattern = patterns[w.random.nextInt(patterns.length)];
        int count = w.timed("hostile", "GetVelqor " + folder + " " + pattern,
                () -> lister.GetVelqor(w.random.nextBoolean() ? folder : "", pattern, new Object()));
        if (count < -1 || (count >= 0 && count < lister.names.size()))
            return "listing count " + count + " for " + lister.names.size() + " names";
        for (String name : lister.names)
            if (name.startsWith("/") || name.contains("..")) return "listing named " + name;
        return null;
    }

    /** Preview file requests whose URL leads out of the preview folder: refused, nothing read or deleted. */
    void escapingUrl(Worker w) throws Exception {
        String request = Hostile.escapingUrl(w.random);
        boolean server = w.random.nextBoolean();
        String deleted = w.timed("hostile", request,
                () -> server ? bean.DeletePreviewImage(request) : client.DeletePreviewImage(request));
        String problem = hostile.statusProblem(deleted, false);
        if (problem == null) problem = hostile.canaryProblem();
        if (problem != null) w.fail("hostile", "DeletePreviewImage " + request, deleted, problem);
        String data = w.timed("hostile", request, () -> bean.GetPreviewFileData(request));
        if (data != null && data.contains("canary")) w.fail("hostile", "GetPreviewFileData " + request, data, "read a file outside the preview folder");
    }

    /** A plate copy that the server opens and that is then cut short on disk under it. */
    void shrinking(Worker w) throws Exception {
        Random r = w.random;
        Path copy = hostile.shrinkingCopy(r, w.id, w.done);
        String request = "file=" + copy;
        hostileCall(w, request + "&res=0&px=300&py=300", false, "before shrinking", r.nextInt(7));
        Hostile.shrink(copy, r);
        for (int i = 0; i < 2; ++i) {
            String more = request + (r.nextBoolean() ? "&res=0&px=400&py=400&hq=1" : "&res=0&px=100&py=100");
            hostileCall(w, more, false, "shrunk", r.nextInt(7));
        }
        Files.deleteIfExists(copy);
    }

    // ---- set-up, watchdog, samples, summary --------------------------------

    static final Pattern NUMBER = Pattern.compile("<(resolutionx|resolutiony|sizex|sizey)>([0-9.]+)</");
    static final Pattern CHANNEL_FILE = Pattern.compile("<file>([^<]+)</file>");

    /** Single-threaded: the parameters of every plate, and the answers the load compares with. */
    void warmUp() {
        for (Plates.Plate plate : plates.all) {
            String reply = bean.GetImageParams(plate.request());
            plate.beanParams = reply;
            plate.clientParams = client.GetImageParams(plate.request(), 1);
            if (!reply.startsWith("<status><value>0</value><parameters>"))
                throw new IllegalStateException(plate.name + ": " + reply);
            Matcher m = NUMBER.matcher(reply);
            while (m.find()) {
                double v = Double.parseDouble(m.group(2));
                switch (m.group(1)) {
                    case "resolutionx": if (plate.resX == 0) plate.resX = v; break;
                    case "resolutiony": if (plate.resY == 0) plate.resY = v; break;
                    case "sizex": if (plate.sizeX == 0) plate.sizeX = v; break;
                    default: if (plate.sizeY == 0) plate.sizeY = v; break;
                }
            }
            // The channel order of a set: which separation file each channel reads.
            plate.channelInk = new int[plate.inks.size()];
            if (plate.inks.size() > 1) {
                Matcher f = CHANNEL_FILE.matcher(reply);
                int c = 0;
                while (f.find() && c < plate.channelInk.length) {
                    int index = -1;
                    for (int i = 0; i < plate.separations.size(); ++i)
                        if (f.group(1).endsWith(plate.separations.get(i).getFileName().toString())) index = i;
                    if (index >= 0) plate.channelInk[c++] = index;
                }
                if (c != plate.channelInk.length)
                    throw new IllegalStateException(plate.name + ": channel files not found in " + reply);
            }
            Ink ink = plate.inks.get(0);
            System.out.printf(java.util.Locale.ROOT, "plate %s: %d x %d pixels, %.6f dots/mm, %.3f x %.3f mm%n",
                    plate.name, ink.width, ink.height, plate.resX, plate.sizeX, plate.sizeY);
            if (Math.abs(plate.sizeX * plate.resX - ink.width) > 0.01)
                throw new IllegalStateException(plate.name + ": size in pixels differs: " + reply);
        }
        plates.screen.resX = plates.all.get(0).resX;
        plates.screen.resY = plates.all.get(0).resY;
        // The alignment the plates were drawn with (10 dots per mm): the
        // second plate lies 1.2 mm right and 0.7 mm up of the main one.
        String reply = bean.GetImageInfo(alignRequest(4.4, 4.4));
        Matcher m = ALIGN.matcher(reply);
        if (!m.find()) throw new IllegalStateException("alignment: " + reply);
        alignDx = Double.parseDouble(m.group(1));
        alignDy = Double.parseDouble(m.group(2));
        if (Math.abs(Math.abs(alignDx) - Math.abs(Plates.SHIFT_X) / 10.0) > 0.05
                || Math.abs(Math.abs(alignDy) - Math.abs(Plates.SHIFT_Y) / 10.0) > 0.05
                || Math.signum(alignDx) != -Math.signum(alignDy))
            throw new IllegalStateException("alignment does not find the drawn shift: " + reply);
    }

    static long[] sampleProcess() {
        long rss = -1;
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status")))
                if (line.startsWith("VmRSS:")) rss = Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
        } catch (Exception e) {
            // no /proc: stays -1
        }
        long fds = -1;
        try (Stream<Path> list = Files.list(Path.of("/proc/self/fd"))) {
            fds = list.count();
        } catch (Exception e) {
            // no /proc: stays -1
        }
        return new long[] {rss, fds, Thread.activeCount()};
    }

    void sample() {
        long[] s = sampleProcess();
        long elapsed = (System.nanoTime() - startNanos) / 1_000_000_000L;
        synchronized (samples) {
            samples.add(new long[] {elapsed, calls.sum(), failureCount.sum(), s[0], s[1], s[2]});
        }
        System.out.printf("sample t=%ds calls=%d failures=%d rss=%dMiB fds=%d threads=%d%n", elapsed, calls.sum(),
                failureCount.sum(), s[0], s[1], s[2]);
    }

    /** Watches every worker's call; a call older than the limit ends the run with every stack printed. */
    void watchdog() {
        long limit = watchdogSeconds * 1_000_000_000L;
        while (true) {
            try {
                Thread.sleep(1000);
            } catch (InterruptedException e) {
                return;
            }
            for (Worker w : workers) {
                long start = w.callStart;
                if (start != 0 && System.nanoTime() - start > limit) {
                    stopped = true;
                    System.out.println("WATCHDOG: " + w.getName() + " has been in one call for more than "
                            + watchdogSeconds + " s: " + w.call);
                    for (Worker other : workers)
                        if (other.callStart != 0)
                            System.out.println("  in call " + other.getName() + " for "
                                    + (System.nanoTime() - other.callStart) / 1_000_000 + " ms: " + other.call);
                    for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
                        System.out.println("\"" + e.getKey().getName() + "\" " + e.getKey().getState());
                        for (StackTraceElement frame : e.getValue()) System.out.println("    at " + frame);
                    }
                    nativeStacks();
                    summary();
                    System.out.println("load: FAIL (watchdog)");
                    System.out.flush();
                    Runtime.getRuntime().halt(2);
                }
            }
        }
    }

    /** The native stacks of every thread, through gdb where it is installed. */
    void nativeStacks() {
        if (!Files.isExecutable(Path.of("/usr/bin/gdb"))) return;
        Path out = folder.resolve("native-stacks.txt");
        try {
            ProcessBuilder gdb = new ProcessBuilder("/usr/bin/gdb", "-p", Long.toString(ProcessHandle.current().pid()),
                    "-batch", "-ex", "thread apply all bt").redirectErrorStream(true).redirectOutput(out.toFile());
            // Not the sanitizer runtime this JVM was started with.
            gdb.environment().remove("LD_PRELOAD");
            Process p = gdb.start();
            if (!p.waitFor(60, java.util.concurrent.TimeUnit.SECONDS)) p.destroyForcibly();
            System.out.println("native stacks in " + out);
        } catch (Exception e) {
            System.out.println("native stacks: " + e);
        }
    }

    void summary() {
        double elapsed = (System.nanoTime() - startNanos) / 1e9;
        int total = 0;
        for (Worker w : workers) total += w.done;
        System.out.printf(java.util.Locale.ROOT,
                "load: seed %d, %d threads, %d requests, %d native calls, %d failures in %.1f s%n", seed, threads,
                total, calls.sum(), failureCount.sum(), elapsed);
        for (Map.Entry<String, Stat> e : new TreeMap<>(stats).entrySet()) {
            Stat s = e.getValue();
            long n = s.calls.sum();
            System.out.printf(java.util.Locale.ROOT,
                    "  %-16s calls %7d  failures %5d  canceled %5d  partial %5d  compared %5d  mean %8.1f ms  max %8.1f ms%n",
                    e.getKey(), n, s.failures.sum(), s.canceled.sum(), s.partial.sum(), s.compared.sum(),
                    n == 0 ? 0.0 : s.nanos.sum() / 1e6 / n, s.maxNanos.get() / 1e6);
        }
        versions.summary();
        StringBuilder reads = new StringBuilder("  preview requests per plate:");
        for (Map.Entry<String, LongAdder> e : new TreeMap<>(plateReads).entrySet())
            reads.append(' ').append(e.getKey()).append('=').append(e.getValue().sum());
        System.out.println(reads);
        synchronized (slowest) {
            System.out.printf(java.util.Locale.ROOT, "  slowest call: %.1f ms: %s%n", slowest.nanos / 1e6, slowest.what);
        }
        synchronized (samples) {
            long maxRss = 0, maxFds = 0;
            for (long[] s : samples) {
                maxRss = Math.max(maxRss, s[3]);
                maxFds = Math.max(maxFds, s[4]);
            }
            if (!samples.isEmpty()) {
                long[] first = samples.get(0), last = samples.get(samples.size() - 1);
                System.out.printf("  rss MiB: first %d, max %d, last %d; open fds: first %d, max %d, last %d%n",
                        first[3], maxRss, last[3], first[4], maxFds, last[4]);
            }
        }
        for (Map.Entry<String, LongAdder> e : new TreeMap<>(failureKinds).entrySet())
            System.out.printf("  failures of kind \"%s\": %d%n", e.getKey(), e.getValue().sum());
        synchronized (failures) {
            if (!failures.isEmpty()) System.out.println("first failures (" + failureCount.sum() + " in all):");
            for (int i = 0; i < Math.min(10, failures.size()); ++i) System.out.println("  FAIL " + failures.get(i));
        }
    }

    void parse(String[] args) {
        folder = Path.of(args[0]);
        for (int i = 1; i + 1 < args.length; i += 2) {
            String value = args[i + 1];
            switch (args[i]) {
                case "--threads": threads = Integer.parseInt(value); break;
                case "--seconds": seconds = Integer.parseInt(value); requests = 0; break;
                case "--requests": requests = Integer.parseInt(value); break;
                case "--seed": seed = Long.parseLong(value); break;
                case "--sample": sampleSeconds = Integer.parseInt(value); break;
                case "--watchdog": watchdogSeconds = Integer.parseInt(value); break;
                case "--without":
                    for (String op : value.split(",")) {
                        int index = Arrays.asList(OPS).indexOf(op);
                        if (index < 0) throw new IllegalArgumentException("unknown operation " + op);
                        weights[index] = 0;
                    }
                    break;
                case "--only": {
                    List<String> only = Arrays.asList(value.split(","));
                    for (String op : only)
                        if (!Arrays.asList(OPS).contains(op)) throw new IllegalArgumentException("unknown operation " + op);
                    for (int k = 0; k < OPS.length; ++k)
                        if (!only.contains(OPS[k])) weights[k] = 0;
                    break;
                }
                case "--plates": chosenNames.addAll(Arrays.asList(value.split(","))); break;
                default: throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        LoadRun run = new LoadRun();
        run.parse(args);
        System.out.println("load: seed " + run.seed + " (replay with --seed " + run.seed + "), " + run.threads
                + " threads, " + (run.requests > 0 ? run.requests + " requests each" : run.seconds + " s")
                + ", operations " + Arrays.toString(OPS) + " weighted " + Arrays.toString(run.weights)
                + (run.chosenNames.isEmpty() ? "" : ", plates " + run.chosenNames));
        run.images = run.folder.resolve("images");
        run.plates = Plates.make(run.images);
        for (String name : run.chosenNames) {
            Plates.Plate plate = run.plates.all.stream().filter(p -> p.name.equals(name)).findFirst()
                    .orElseThrow(() -> new IllegalArgumentException("unknown plate " + name));
            run.chosen.add(plate);
        }
        run.hostile = new Hostile(run.images, run.plates.all);
        run.versions = Versions.make(run.images, run.bean);
        run.warmUp();
        run.versions.warmUp(run.bean, run.client, run::fileOf);
        run.workers = new Worker[run.threads];
        for (int i = 0; i < run.threads; ++i) run.workers[i] = run.new Worker(i);
        run.startNanos = System.nanoTime();
        run.sample();
        Thread watchdog = new Thread(run::watchdog, "watchdog");
        watchdog.setDaemon(true);
        watchdog.start();
        Thread sampler = new Thread(() -> {
            while (true) {
                try {
                    Thread.sleep(run.sampleSeconds * 1000L);
                } catch (InterruptedException e) {
                    return;
                }
                if (!run.stopped) run.sample();
            }
        }, "sampler");
        sampler.setDaemon(true);
        sampler.start();
        // The replacing threads run while the workers do (when they ask
        // about the replaced plates at all).
        List<Thread> replacers = new ArrayList<>();
        if (run.weights[Arrays.asList(OPS).indexOf("versions")] > 0)
            for (Runnable body : run.versions.replacers(run.seed))
                replacers.add(new Thread(() -> {
                    try {
                        body.run();
                    } catch (RuntimeException e) {
                        run.workers[0].fail("versions", "", String.valueOf(e), "a replacing thread stopped");
                    }
                }, "replacer-" + replacers.size()));
        for (Thread t : replacers) t.start();
        for (Worker w : run.workers) w.start();
        for (Worker w : run.workers) w.join();
        run.versions.stop = true;
        for (Thread t : replacers) t.join();
        sampler.interrupt();
        watchdog.interrupt();
        run.sample();
        run.summary();
        boolean passed = run.failureCount.sum() == 0;
        System.out.println(passed ? "load: PASS" : "load: FAIL");
        System.out.flush();
        System.exit(passed ? 0 : 1);
    }
}
