package velqor.harness;

import velqor.support.Pbm;
import com.qelographics.dorvane.client.Velqor;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.function.IntBinaryOperator;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import qz.imagebean.session.ImageBean;

/**
 * Scenarios of the image analysis, run in their own JVM by AnalysisHarness.
 * Test images are drawn here as PBM/PGM and turned into TIFF files by
 * ImageMagick, or rendered as screened TIFF files by ghostscript; the
 * expected values are counted from the same pixels.
 */
public final class AnalysisScenarios {
    private static final List<String> failures = new ArrayList<>();

    static void check(boolean condition, String what) {
        if (!condition) failures.add(what);
    }

    static void tool(String... command) throws Exception {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) throw new IllegalStateException(String.join(" ", command) + ": " + output);
    }

    /** A bilevel PBM (1 = ink) turned into a Group 4 TIFF at dpmm dots per millimetre. */
    static Path bilevelTiff(Path folder, String name, int w, int h, int dpmm, IntBinaryOperator ink)
            throws Exception {
        Path pbm = Pbm.write(folder, name, w, h, ink);
        Path tif = folder.resolve(name + ".tif");
        tool("convert", pbm.toString(), "-units", "PixelsPerCentimeter", "-density",
                Integer.toString(dpmm * 10), "-compress", "Group4", tif.toString());
        return tif;
    }

    /** An 8-bit grey PGM (0 black) turned into an LZW TIFF. */
    static Path greyTiff(Path folder, String name, int w, int h, int dpmm, IntBinaryOperator grey)
            throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(("P5\n" + w + " " + h + "\n255\n").getBytes(StandardCharsets.US_ASCII));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.write(grey.applyAsInt(x, y));
        Path pgm = folder.resolve(name + ".pgm");
        Files.write(pgm, out.toByteArray());
        Path tif = folder.resolve(name + ".tif");
        tool("convert", pgm.toString(), "-units", "PixelsPerCentimeter", "-density",
                Integer.toString(dpmm * 10), "-compress", "LZW", tif.toString());
        return tif;
    }

    static List<String> all(String reply, String tag) {
        List<String> values = new ArrayList<>();
        Matcher m = Pattern.compile("<" + tag + ">([^<]*)</" + tag + ">").matcher(reply);
        while (m.find()) values.add(m.group(1));
        return values;
    }

    static double ratio(long dots, long total) {
        return dots * 100.0 / total;
    }

    static void checkPercent(String reply, int index, double expected, String what) {
        List<String> values = all(reply, "dotvalue");
        if (values.size() <= index) {
            failures.add(what + ": no dot value " + index + " in " + reply);
            return;
        }
        String text = String.format(Locale.ROOT, "%.6f", expected);
        double got = Double.parseDouble(values.get(index));
        check(Math.abs(got - expected) < 1e-6, what + ": expected " + text + " but was " + values.get(index)
                + " (" + reply + ")");
    }

    static long count(IntBinaryOperator ink, int x0, int y0, int x1, int y1) {
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += ink.applyAsInt(x, y) != 0 ? 1 : 0;
        return n;
    }

    static String area(double x1, double y1, double x2, double y2) {
        return String.format(Locale.ROOT, "&x1=%s&y1=%s&x2=%s&y2=%s", x1, y1, x2, y2);
    }

    // Four patches side by side: full ink, a checkerboard (50%), one pixel in
    // four (25%) and a scattered pattern whose dots are counted.
    static final IntBinaryOperator PATCHES = (x, y) -> {
        if (x < 160) return 1;
        if (x < 320) return (x + y) & 1;
        if (x < 480) return (x % 2 == 0 && y % 2 == 0) ? 1 : 0;
        return ((x * 7 + y * 13 + (x * y) % 5) % 10) < 3 ? 1 : 0;
    };

    static void dots(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Path tif = bilevelTiff(images, "patches", 640, 480, 100, PATCHES);
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        String file = "file=" + tif;
        // The whole file (no area): every pixel counted once.
        String whole = bean.GetImageInfo(file + "&opmask=1&color=1");
        check(whole.startsWith("<status><value>0</value><info><dotpercentage><color>0</color>"), "whole: " + whole);
        checkPercent(whole, 0, ratio(count(PATCHES, 0, 0, 640, 480), 640L * 480), "whole file");
        check(whole.contains("<samplergb>"), "whole: sample colour: " + whole);
        // Areas in millimetres at 100 dots/mm, with edges off the 8-pixel grid.
        int[][] rects = {
            {3, 3, 13, 13}, {3, 0, 5, 16}, {0, 0, 100, 100}, {160, 0, 320, 480}, {320, 0, 480, 480},
            {103, 57, 457, 401}, {481, 7, 639, 479}, {1, 1, 639, 479}, {489, 17, 490, 18},
        };
        for (int[] r : rects) {
            String request = file + "&opmask=1&color=1" + area(r[0] / 100.0, r[1] / 100.0, r[2] / 100.0, r[3] / 100.0);
            String reply = client.GetImageInfo(request);
            long pixels = (long) (r[2] - r[0]) * (r[3] - r[1]);
            checkPercent(reply, 0, ratio(count(PATCHES, r[0], r[1], r[2], r[3]), pixels),
                    "area " + r[0] + "," + r[1] + "," + r[2] + "," + r[3]);
        }
        // Two files, both selected: one entry each, in order.
        Path empty = bilevelTiff(images, "blank", 640, 480, 100, (x, y) -> 0);
        String two = bean.GetImageInfo("file=" + tif + "|" + empty + "&opmask=1&color=3" + area(1.6, 0, 3.2, 4.8));
        List<String> colours = all(two, "color");
        check(colours.equals(List.of("0", "1")), "two files: colours " + colours + " in " + two);
        checkPercent(two, 0, 50.0, "two files, checkerboard");
        checkPercent(two, 1, 0.0, "two files, blank");
        // Contone: the grey values are ink amounts (0 black = full ink).
        IntBinaryOperator grey = (x, y) -> (x * 5 + y * 3) % 256;
        Path contone = greyTiff(images, "grey", 200, 100, 10, grey);
        long ink = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) ink += 255 - grey.applyAsInt(x, y);
        String greyReply = bean.GetImageInfo("file=" + contone + "&opmask=1&color=1");
        checkPercent(greyReply, 0, ink * 100.0 / (200L * 100 * 255), "contone");
        // A file that cannot be read: the error reply.
        String missing = bean.GetImageInfo("file=" + images.resolve("none.tif") + "&opmask=1");
        check(missing.startsWith("<status><value>-1</value><message>Error: "), "missing file: " + missing);
        // An unknown kind measures nothing.
        checkEquals("<status><value>0</value><info></info></status>",
                bean.GetImageInfo(file + "&opmask=9"), "unknown kind");
        check(bean.GetImageInfo(null).isEmpty(), "null request");
    }

    /** A plate made by an outside tool and the ink tifftopnm (libtiff) decodes from it. */
    static final class Plate {
        final String name;
        final Path tif;
        final double dotsPerMm;
        final Pbm.Bitmap pixels;

        Plate(String name, Path tif, int dpi) throws Exception {
            this.name = name;
            this.tif = tif;
            this.dotsPerMm = dpi / 25.4;
            Path pbm = Path.of(tif + ".pbm");
            tool("sh", "-c", "tifftopnm '" + tif + "' > '" + pbm + "'");
            this.pixels = Pbm.read(pbm);
        }
    }

    // The dot value of an area in millimetres against the ink of its pixels
    // (the same rounding as the server's: floor(x1 * res + 0.001) to
    // ceil(x2 * res - 0.001)); outside the plate there is no ink. Mirrored
    // about the plate's centre, the area's column x shows the plate's column
    // width - 1 - x (flip x), its row y the plate's row height - 1 - y (flip y).
    static void checkArea(Velqor client, Plate plate, Mirror mirror, double x1, double y1, double x2, double y2,
            String what) {
        int px0 = (int) Math.floor(x1 * plate.dotsPerMm + 0.001), py0 = (int) Math.floor(y1 * plate.dotsPerMm + 0.001);
        int px1 = (int) Math.ceil(x2 * plate.dotsPerMm - 0.001), py1 = (int) Math.ceil(y2 * plate.dotsPerMm - 0.001);
        String reply = client.GetImageInfo("file=" + plate.tif + "&opmask=1&color=1" + area(x1, y1, x2, y2));
        long pixels = (long) (px1 - px0) * (py1 - py0);
        int w = plate.pixels.width, h = plate.pixels.height;
        long ink = plate.pixels.ink(mirror.flipX ? w - px1 : px0, mirror.flipY ? h - py1 : py0,
                mirror.flipX ? w - px0 : px1, mirror.flipY ? h - py0 : py1);
        checkPercent(reply, 0, ratio(ink, pixels),
                plate.name + ", " + what + " (pixels " + px0 + "," + py0 + " to " + px1 + "," + py1 + ")");
    }

    /** How the server's mirror mode shows the plates (AnalysisHarness writes it into the ini). */
    enum Mirror {
        NONE(false, false), LEFT_RIGHT(true, false), TOP_BOTTOM(false, true);

        final boolean flipX, flipY;

        Mirror(boolean flipX, boolean flipY) {
            this.flipX = flipX;
            this.flipY = flipY;
        }
    }

    // Dot values of 1-bit plates whose edges cut the 8 x 8 boxes in which
    // the inside of an area is counted (sizes that are not multiples of 8),
    // and of one whose edges do not: areas over each edge and corner, around
    // the plate and inside it, against the ink of the tool's own pixels; also
    // with the mirror mode (flip x, or the TIFF mode's flip y). Two plates are
    // 4 pixels past a multiple of 8 both ways: mirrored about their centre,
    // the axis lies on half a zoom-8 box.
    static void dotsAtEdges(Path folder, Mirror mirror) throws Exception {
        Path images = folder.resolve("images");
        Velqor client = new Velqor();
        Path ps = images.resolve("edges.ps");
        // Grey ink to every edge, solid ink over the right and bottom edges.
        Files.writeString(ps, "%!PS\n0.35 setgray 0 0 600 800 rectfill\n0.7 setgray 300 400 150 0 360 arc fill\n"
                + "0 setgray 540 0 60 800 rectfill\n0 setgray 0 0 600 10 rectfill\nshowpage\n");
        Path gs = images.resolve("gs600.tif");
        tool("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r600", "-g4801x6003",
                "-sOutputFile=" + gs, ps.toString());
        String g4 = " | pnmtotiff -g4 -rowsperstrip 64 -xresolution 254 -yresolution 254 -resolutionunit inch > '";
        Path ramp = images.resolve("ramp254.tif"), eight = images.resolve("eight254.tif");
        tool("sh", "-c", "pgmramp -diag 2401 3003 | pamditherbw -cluster8" + g4 + ramp + "'");
        tool("sh", "-c", "pgmramp -lr 800 600 | pamditherbw -cluster4" + g4 + eight + "'");
        Path half = images.resolve("half254.tif"), corner = images.resolve("corner254.tif");
        tool("sh", "-c", "pgmramp -diag 1004 756 | pamditherbw -cluster4" + g4 + half + "'");
        tool("sh", "-c", "pbmmake -black 50 25 | pnmpad -white -right 146 -bottom 75" + g4 + corner + "'");
        Plate[] plates = {
            new Plate("ghostscript 4801 x 6003 at 600 dpi", gs, 600),
            new Plate("netpbm 2401 x 3003 at 254 dpi", ramp, 254),
            new Plate("netpbm 800 x 600 at 254 dpi", eight, 254),
            new Plate("netpbm 1004 x 756 at 254 dpi", half, 254),
        };
        for (Plate plate : plates) {
            int w = plate.pixels.width, h = plate.pixels.height;
            int[][] rects = {
                {w - 57, 101, w + 43, 333}, {77, h - 61, 411, h + 39}, {-45, 203, 61, 517}, {131, -37, 389, 45},
                {w - 99, h - 77, w + 21, h + 13}, {-13, -11, 50, 60}, {w - 30, -9, w + 3, 70},
                {-3, h - 50, 45, h + 1}, {w - 200, h - 150, w, h}, {-101, -99, w + 97, h + 101},
                {13, 17, 509, 421},
            };
            for (int[] r : rects) {
                double mm = plate.dotsPerMm;
                checkArea(client, plate, mirror, r[0] / mm, r[1] / mm, r[2] / mm, r[3] / mm,
                        "pixels " + r[0] + "," + r[1] + "," + r[2] + "," + r[3]);
            }
        }
        // The areas of the report that found too many dots: over the right
        // edge, the same area cut at the edge, over the bottom edge, and
        // around the whole plate.
        checkArea(client, plates[0], mirror, 150, 100, 210, 120, "over the right edge");
        checkArea(client, plates[0], mirror, 150, 100, 203.2423333333, 120, "cut at the right edge");
        checkArea(client, plates[1], mirror, 200, 100, 260, 120, "over the right edge");
        checkArea(client, plates[1], mirror, 30, 280, 70, 320, "over the bottom edge");
        checkArea(client, plates[1], mirror, -10, -10, 250, 310, "around the plate");
        // A 196 x 100 plate black in its top-left 50 x 25 pixels: the black
        // corner where the mirror mode shows it, and its last millimetre at
        // the flipped edge (wholly black).
        Plate black = new Plate("netpbm 196 x 100, black corner", corner, 254);
        double cx = mirror.flipX ? 14.6 : 0, cy = mirror.flipY ? 7.5 : 0;
        checkArea(client, black, mirror, cx, cy, cx + 5, cy + 2.5, "the black corner");
        if (mirror != Mirror.NONE)
            checkArea(client, black, mirror, mirror.flipX ? 18.6 : 0, mirror.flipY ? 9 : 0,
                    mirror.flipX ? 19.6 : 5, mirror.flipY ? 10 : 2.5, "the corner's edge");
        // Contone: the grey values are ink amounts (0 black = full ink), over
        // the right and bottom edges and around the plate.
        IntBinaryOperator grey = (x, y) -> (x * 5 + y * 3) % 256;
        Path contone = greyTiff(images, "grey", 203, 101, 10, grey);
        double[][] greyAreas = {{15.3, 7.1, 25.0, 12.0}, {-1.0, -1.0, 21.0, 11.0}, {2.0, 9.5, 5.0, 10.5}};
        for (double[] a : greyAreas) {
            int px0 = (int) Math.round(a[0] * 10), py0 = (int) Math.round(a[1] * 10);
            int px1 = (int) Math.round(a[2] * 10), py1 = (int) Math.round(a[3] * 10);
            long ink = 0;
            for (int y = Math.max(py0, 0); y < Math.min(py1, 101); ++y)
                for (int x = Math.max(px0, 0); x < Math.min(px1, 203); ++x)
                    ink += 255 - grey.applyAsInt(mirror.flipX ? 202 - x : x, mirror.flipY ? 100 - y : y);
            String reply = client.GetImageInfo("file=" + contone + "&opmask=1&color=1" + area(a[0], a[1], a[2], a[3]));
            checkPercent(reply, 0, ink * 100.0 / ((long) (px1 - px0) * (py1 - py0) * 255),
                    "contone " + px0 + "," + py0 + " to " + px1 + "," + py1);
        }
    }

    static void checkEquals(String expected, String actual, String what) {
        if (!expected.equals(actual)) failures.add(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    /** A 1-bit TIFF of a grey fill screened by ghostscript at 2400 dpi. */
    static Path screened(Path folder, String name, double lpi, double angle) throws Exception {
        Path ps = folder.resolve(name + ".ps");
        Files.writeString(ps, String.format(Locale.ROOT,
                "%%!PS\n<< /PageSize [72 72] >> setpagedevice\n%s %s {dup mul exch dup mul add 1 exch sub} setscreen\n"
                + "0.6 setgray 0 0 72 72 rectfill showpage\n", lpi, angle));
        Path tif = folder.resolve(name + ".tif");
        tool("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r2400",
                "-sOutputFile=" + tif, ps.toString());
        return tif;
    }

    static void screen(Path folder) throws Exception {
        Path images = folder.resolve("images");
        ImageBean bean = new ImageBean();
        // 150 lines per inch at 0 degrees: 16 pixels at 2400 dpi, exactly.
        Path straight = screened(images, "screen0", 150, 0);
        String reply = bean.GetImageInfo("file=" + straight + "&opmask=0&color=1");
        check(reply.contains("<found>1</found>"), "0 degrees: found: " + reply);
        List<String> rulings = all(reply, "ruling"), angles = all(reply, "angle");
        if (!rulings.isEmpty()) {
            double ruling = Double.parseDouble(rulings.get(0));
            double angle = Double.parseDouble(angles.get(0));
            check(Math.abs(ruling - 150 / 25.4) < 0.1, "0 degrees: ruling " + ruling);
            check(Math.min(angle, 90 - angle) < 1.0, "0 degrees: angle " + angle);
        }
        // 45 degrees: ghostscript's nearest cell, within a few percent.
        Path turned = screened(images, "screen45", 150, 45);
        String reply45 = bean.GetImageInfo("file=" + turned + "&opmask=0&color=1");
        check(reply45.contains("<found>1</found>"), "45 degrees: found: " + reply45);
        rulings = all(reply45, "ruling");
        angles = all(reply45, "angle");
        if (!rulings.isEmpty()) {
            double ruling = Double.parseDouble(rulings.get(0));
            double angle = Double.parseDouble(angles.get(0));
            check(Math.abs(ruling - 150 / 25.4) < 150 / 25.4 * 0.08, "45 degrees: ruling " + ruling);
            check(Math.abs(angle - 45) < 2.0, "45 degrees: angle " + angle);
        }
        // A flat area has no screen.
        Path flat = bilevelTiff(images, "flat", 400, 400, 100, (x, y) -> 0);
        String none = bean.GetImageInfo("file=" + flat + "&opmask=0&color=1");
        checkEquals("<status><value>0</value><info><screen><color>0</color><found>0</found></screen></info></status>",
                none, "flat area");
    }

    // Noise with some structure, so that correlation has a clear peak.
    static IntBinaryOperator noise(int dx, int dy) {
        return (x, y) -> {
            int u = x - dx, v = y - dy;
            int h = (u * 73856093) ^ (v * 19349663) ^ ((u / 9) * 83492791) ^ ((v / 7) * 2654435);
            return ((h >>> 7) % 7) < 2 ? 1 : 0;
        };
    }

    static void align(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Path main = bilevelTiff(images, "main", 600, 600, 10, noise(0, 0));
        Path second = bilevelTiff(images, "second", 600, 600, 10, noise(12, -7));
        ImageBean bean = new ImageBean();
        String reply = bean.GetImageInfo("file=" + main + "&diff=" + second + "&opmask=3&color=3"
                + area(0, 0, 51.2, 51.2));
        check(reply.contains("<autoalign><found>1</found>"), "align: found: " + reply);
        List<String> dx = all(reply, "dx"), dy = all(reply, "dy");
        if (!dx.isEmpty()) {
            check(Math.abs(Math.abs(Double.parseDouble(dx.get(0))) - 1.2) < 0.05, "align: dx " + dx);
            check(Math.abs(Math.abs(Double.parseDouble(dy.get(0))) - 0.7) < 0.05, "align: dy " + dy);
            check(Math.signum(Double.parseDouble(dx.get(0))) == -Math.signum(Double.parseDouble(dy.get(0))),
                    "align: signs " + dx + " " + dy);
        }
        // Two alignments at once (one of them with the images swapped) each
        // get their own answer: the strips of one request never mix with
        // the other's.
        String swapped = "file=" + second + "&diff=" + main + "&opmask=3&color=3" + area(0, 0, 51.2, 51.2);
        String straight = "file=" + main + "&diff=" + second + "&opmask=3&color=3" + area(0, 0, 51.2, 51.2);
        String[] answers = new String[8];
        Thread[] threads = new Thread[8];
        for (int t = 0; t < threads.length; ++t) {
            final int index = t;
            threads[t] = new Thread(() -> answers[index] = bean.GetImageInfo(index % 2 == 0 ? straight : swapped));
            threads[t].start();
        }
        for (Thread thread : threads) thread.join();
        for (int t = 0; t < answers.length; ++t) {
            String expected = t % 2 == 0 ? reply : bean.GetImageInfo(swapped);
            checkEquals(expected, answers[t], "align: concurrent request " + t);
        }
        // The strip files are not written into the current folder.
        check(!Files.exists(folder.resolve("autoalign1.dat")), "align: strip file in the current folder");
    }

    /** A 2400 x 2400 noise plate at 600 dpi made as the README makes its own, moved right and down. */
    static Path noisePlate(Path folder, String name, int seed, int right, int down) throws Exception {
        Path tif = folder.resolve(name + ".tif");
        tool("sh", "-c", "pgmnoise 2400 2400 -randomseed " + seed + " | pnmsmooth -width 5 -height 5"
                + " | pamditherbw -threshold | pnmpad -white -left " + right + " -top " + down
                + " | pamcut -left 0 -top 0 -width 2400 -height 2400"
                + " | pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch >" + tif);
        return tif;
    }

    /** A grey ramp at 600 dpi screened by netpbm with the given pamditherbw option. */
    static Path rampPlate(Path folder, String name, String screen) throws Exception {
        Path tif = folder.resolve(name + ".tif");
        tool("sh", "-c", "pgmramp -lr 2400 2400 | pamditherbw " + screen
                + " | pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch >" + tif);
        return tif;
    }

    /**
     * An offset is found only where the plates share content: the README's
     * noise plates (the second moved 24 and 12 pixels) keep the README's
     * figures, for an area, the whole plate and a point; plates with nothing
     * in common answer without autoalign (noise of other seeds, a plate
     * against a blank one, two different screens, noise against a screen).
     */
    static void alignFound(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Files.createDirectories(images);
        Path noise = noisePlate(images, "noise", 7, 0, 0);
        Path shifted = noisePlate(images, "noise-shifted", 7, 24, 12);
        String[] areas = {"&x1=30&y1=30&x2=50&y2=50", "", "&x1=40&y1=40&x2=40&y2=40"};
        String[] readme = {"<dx>1.015625</dx><dy>0.507812</dy>", "<dx>0.992188</dx><dy>0.520898</dy>",
            "<dx>1.016000</dx><dy>0.508000</dy>"};
        ImageBean bean = new ImageBean();
        for (int i = 0; i < areas.length; ++i) {
            checkEquals("<status><value>0</value><info><autoalign><found>1</found>" + readme[i]
                    + "</autoalign></info></status>",
                    bean.GetImageInfo("file=" + noise + "&diff=" + shifted + "&opmask=3" + areas[i]),
                    "align README " + i);
        }
        Path blank = images.resolve("blank.tif");
        tool("sh", "-c", "pbmmake -white 2400 2400"
                + " | pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch >" + blank);
        Path clustered = rampPlate(images, "ramp-cluster8", "-cluster8");
        Path[][] unrelated = {
            {noise, noisePlate(images, "noise11", 11, 0, 0)},
            {noisePlate(images, "noise8", 8, 0, 0), noisePlate(images, "noise9", 9, 0, 0)},
            {noise, blank},
            {clustered, rampPlate(images, "ramp-dither8", "-dither8")},
            {clustered, rampPlate(images, "ramp-cluster4", "-cluster4")},
            {noise, clustered},
        };
        for (Path[] pair : unrelated) {
            for (int i = 0; i < areas.length; ++i) {
                checkEquals("<status><value>0</value><info></info></status>",
                        bean.GetImageInfo("file=" + pair[0] + "&diff=" + pair[1] + "&opmask=3" + areas[i]),
                        "align " + pair[0].getFileName() + " against " + pair[1].getFileName() + " " + i);
            }
        }
    }

    static void zrlExport(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Path a = bilevelTiff(images, "sepa", 640, 480, 100, PATCHES);
        Path b = bilevelTiff(images, "sepb", 640, 480, 100, (x, y) -> (x / 3 + y / 5) % 3 == 0 ? 1 : 0);
        Files.createDirectory(images.resolve("out"));
        ImageBean bean = new ImageBean();
        String files = "file=" + a + "|" + b;
        checkEquals("<status><value>0</value></status>",
                bean.GetImageInfo(files + "&opmask=2&color=3&save=out/plate.zrl"), "export");
        Path first = images.resolve("out/plate_1.zrl"), secondFile = images.resolve("out/plate_2.zrl");
        check(Files.exists(first) && Files.exists(secondFile), "export: two files");
        // Read back: the exported separations measure as their sources.
        for (Path[] pair : new Path[][] {{a, first}, {b, secondFile}}) {
            String source = bean.GetImageInfo("file=" + pair[0] + "&opmask=1&color=1");
            String copy = bean.GetImageInfo("file=" + pair[1] + "&opmask=1&color=1");
            List<String> s = all(source, "dotvalue"), c = all(copy, "dotvalue");
            check(!s.isEmpty() && s.equals(c), "export read back " + pair[1].getFileName() + ": " + source + " / " + copy);
        }
        // Names that would leave the export folder are refused, nothing written.
        for (String save : new String[] {"../escape.zrl", folder.resolve("abs.zrl").toString(), "missing/x.zrl", ""}) {
            String reply = bean.GetImageInfo(files + "&opmask=2&color=3&save=" + save);
            check(reply.startsWith("<status><value>-1</value><message>Error: "), "refused save " + save + ": " + reply);
        }
        check(!Files.exists(folder.resolve("escape.zrl")) && !Files.exists(folder.resolve("abs.zrl")), "refused save: no file");
        // A contone separation among the selected ones: refused, no file left.
        Path grey = greyTiff(images, "grey", 640, 480, 100, (x, y) -> x % 256);
        String contone = bean.GetImageInfo("file=" + a + "|" + grey + "&opmask=2&color=3&save=out/mixed.zrl");
        checkEquals("<status><value>-1</value><message>Error: Can only save linework images and one of the "
                + "separations is contone</message></status>", contone, "contone export");
        try (var list = Files.list(images.resolve("out"))) {
            long mixed = list.filter(p -> p.getFileName().toString().startsWith("mixed")).count();
            check(mixed == 0, "contone export: files left " + mixed);
        }
        checkEquals("<status><value>-1</value><message>Error: No separation selected</message></status>",
                bean.GetImageInfo(files + "&opmask=2&color=0&save=out/none.zrl"), "no separation");
        // A 100 x 100 m area is refused at once, and no file is left.
        String huge = bean.GetImageInfo(files + "&opmask=2&color=3&save=out/huge.zrl&x1=0&y1=0&x2=100000&y2=100000");
        check(huge.startsWith("<status><value>-1</value><message>Error: Area of 10000000 x 10000000 pixels is too large"),
                "huge export: " + huge);
        try (var list = Files.list(images.resolve("out"))) {
            long left = list.filter(p -> p.getFileName().toString().startsWith("huge")).count();
            check(left == 0, "huge export: files left " + left);
        }
        // The exports follow the umask as the previews do: none is private to its owner.
        check(Files.getPosixFilePermissions(first).contains(java.nio.file.attribute.PosixFilePermission.GROUP_READ)
                || !Files.getPosixFilePermissions(images).contains(java.nio.file.attribute.PosixFilePermission.GROUP_READ),
                "export permissions " + Files.getPosixFilePermissions(first));
    }

    /**
     * The client's pixel arrays: header, pixels of a known patch (mirrored
     * about the image's centre when mirror), a cancelled and a failed run.
     */
    static void pixels(Path folder, boolean mirror) throws Exception {
        Path images = folder.resolve("images");
        Path tif = bilevelTiff(images, "patches", 640, 480, 100, PATCHES);
        Velqor client = new Velqor();
        // 100 x 50 pixels at the file's resolution, from column 155.
        int[] data = client.GetPreviewData("file=" + tif + "&res=100" + area(1.55, 0.1, 2.55, 0.6));
        check(data.length == 5006, "pixels: length " + data.length);
        if (data.length == 5006) {
            check(data[0] == 0 && data[2] == 100 && data[3] == 50 && data[4] == 6 && data[5] == 100,
                    "pixels: header " + java.util.Arrays.toString(java.util.Arrays.copyOf(data, 6)));
            check(data[1] == 0, "pixels: quality " + data[1]);
            // The ink colour is whatever the colour model gives black: take it
            // from a pixel known to be inked, paper is white.
            int inkColour = -1;
            int mismatches = 0;
            for (int y = 0; y < 50; ++y) {
                for (int x = 0; x < 100; ++x) {
                    int sx = mirror ? 639 - (155 + x) : 155 + x, sy = 10 + y;
                    int pixel = data[6 + y * 100 + x] & 0xFFFFFF;
                    if (PATCHES.applyAsInt(sx, sy) != 0) {
                        if (inkColour < 0) inkColour = pixel;
                        if (pixel != inkColour) ++mismatches;
                    } else if (pixel != 0xFFFFFF) {
                        ++mismatches;
                    }
                }
            }
            check(inkColour >= 0 && inkColour != 0xFFFFFF, "pixels: ink colour " + Integer.toHexString(inkColour));
            check(mismatches == 0, "pixels: " + mismatches + " pixels differ from the patches");
        }
        // An empty channel mask: no layer, the background.
        int[] blank = client.GetPreviewData("file=" + tif + "&res=100&color=0&background=255" + area(0, 0, 0.1, 0.1));
        check(blank.length == 106 && blank[0] == 0, "pixels: empty mask " + blank.length);
        // Cancelled before it starts, then a run with another number.
        client.CancelPreviewImage("hs=7");
        int[] cancelled = client.GetPreviewData("file=" + tif + "&res=100&hs=7" + area(0, 0, 1, 1));
        check(java.util.Arrays.equals(cancelled, new int[] {1, 0, 0, 0, 0, 0}),
                "pixels: cancelled " + java.util.Arrays.toString(cancelled));
        check(client.GetPreviewData("file=" + tif + "&res=100&hs=8" + area(0, 0, 1, 1)).length == 10006,
                "pixels: run after a cancel");
        // Failures: six ints with status 2.
        int[] missing = client.GetPreviewData("file=" + images.resolve("none.tif") + "&res=100" + area(0, 0, 1, 1));
        check(java.util.Arrays.equals(missing, new int[] {2, 0, 0, 0, 0, 0}),
                "pixels: missing file " + java.util.Arrays.toString(missing));
        int[] huge = client.GetPreviewData("file=" + tif + "&res=100000" + area(0, 0, 6.4, 4.8));
        check(huge.length == 6 && huge[0] == 2, "pixels: too large an area");
        check(java.util.Arrays.equals(client.GetPreviewData(null), new int[] {2, 0, 0, 0, 0, 0}), "pixels: null request");
        // Side by side with a trim box of +-1e308: the image moves out of the
        // area (clamped numbers, no overflowing offset), the paper stays.
        int[] farTrim = client.GetPreviewData("file=" + tif + "&res=100&rs=2&ftbtlx=-1e308&ftbbrx=1e308"
                + area(0, 0, 1, 1));
        check(farTrim.length == 10006 && farTrim[0] == 0, "pixels: far trim box " + farTrim.length);
        if (farTrim.length == 10006) {
            int inked = 0;
            for (int i = 6; i < farTrim.length; ++i) if ((farTrim[i] & 0xFFFFFF) != 0xFFFFFF) ++inked;
            check(inked == 0, "pixels: far trim box shows " + inked + " inked pixels");
        }
        if (!mirror) {
            // The first pixel array of a 2400 dpi G4 plate (100 x 100 mm)
            // stored as one strip, not open yet (the prefetch threads are
            // still decoding the strip when the read looks at it): the ramp
            // from ink at the top to paper at the bottom, not the strip's
            // first line (ink) over the whole area.
            tool("sh", "-c", "pgmramp -tb 9449 9449 | pamditherbw -cluster8 | pnmtotiff -g4 -rowsperstrip 9449 "
                    + "-xresolution 2400 -yresolution 2400 -resolutionunit inch > '" + images.resolve("strip.tif") + "'");
            int[] strip = client.GetPreviewData("file=" + images.resolve("strip.tif") + "&res=0.9449" + area(0, 0, 100, 100));
            check(strip.length == 6 + 95 * 95 && strip[0] == 0, "pixels: one strip " + strip.length);
            if (strip.length == 6 + 95 * 95) {
                long top = 0, bottom = 0;
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 95; ++x) {
                        top += strip[6 + y * 95 + x] & 0xFF;
                        bottom += strip[6 + (75 + y) * 95 + x] & 0xFF;
                    }
                check(top / 1900 < 100 && bottom / 1900 > 150,
                        "pixels: one strip shows the ramp, top " + top / 1900 + ", bottom " + bottom / 1900);
            }
        }
    }

    /**
     * Fitted pixel arrays of plates whose sizes are not multiples of the
     * output's box (an 8-bit LZW plate in 256 x 256 tiles by ImageMagick and
     * tiffcp; a G4 plate by netpbm): read in high quality, then fast until
     * the reply reports no coarser quality, the two arrays are equal, also
     * in the row and column that hold the image's bottom and right edges.
     */
    static void fastEdges(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Path grey = greyTiff(images, "edges8", 1501, 2003, 12, (x, y) -> ((x / 3) ^ (y / 5)) & 0xFF);
        Path tiles = images.resolve("edges8t.tif");
        tool("tiffcp", "-c", "lzw", "-t", "-w", "256", "-l", "256", grey.toString(), tiles.toString());
        Path g4 = images.resolve("edges1.tif");
        tool("sh", "-c", "pgmramp -diag 2401 3003 | pamditherbw -cluster4 | pamtopnm | pnmtotiff -g4 "
                + "-rowsperstrip 64 -xresolution 254 -yresolution 254 -resolutionunit inch > '" + g4 + "'");
        Velqor client = new Velqor();
        Object[][] cases = {{tiles, 455, 1125}, {tiles, 1000, 1331}, {g4, 1107, 1481}, {g4, 777, 1000}};
        for (Object[] c : cases) {
            String request = "file=" + c[0] + "&res=0&px=" + c[1] + "&py=" + c[2];
            int[] hq = client.GetPreviewData(request + "&hq=1");
            int[] fast = client.GetPreviewData(request);
            for (int i = 0; i < 200 && fast.length > 1 && fast[1] != 0; ++i) {
                Thread.sleep(50);
                fast = client.GetPreviewData(request);
            }
            check(hq.length > 6 && hq[0] == 0 && hq[1] == 0, "fast edges " + request + ": high quality "
                    + java.util.Arrays.toString(java.util.Arrays.copyOf(hq, Math.min(6, hq.length))));
            check(fast.length == hq.length && fast[0] == 0 && fast[1] == 0, "fast edges " + request + ": fast "
                    + java.util.Arrays.toString(java.util.Arrays.copyOf(fast, Math.min(6, fast.length))));
            if (fast.length != hq.length || hq.length <= 6) continue;
            String differ = pixelsDiffer(fast, hq);
            check(differ.isEmpty(), "fast edges " + request + ": " + differ);
        }
    }

    /**
     * "n pixels differ from the high-quality read, the first at row r,
     * column c" for two pixel arrays of one size, or empty when they are
     * equal.
     */
    static String pixelsDiffer(int[] fast, int[] hq) {
        int w = hq[2], differ = 0, first = -1;
        for (int i = 6; i < hq.length; ++i) {
            if (fast[i] == hq[i]) continue;
            if (differ++ == 0) first = i - 6;
        }
        if (differ == 0) return "";
        return differ + " pixels differ from the high-quality read, the first at row " + first / Math.max(1, w)
                + ", column " + first % Math.max(1, w);
    }

    /**
     * Fresh copies of a 1-bit netpbm noise plate (1237 x 733 at 600 dpi,
     * 64-line strips), each read as client pixel arrays from its first
     * request on: fast until the reply reports no coarser quality, then with
     * hq=1; the two arrays are equal. The first fast reads of a copy run
     * while the prefetch threads load it, so a read made in parts sees lines
     * arrive between its parts. Run with the TIFF mirror mode 16 as
     * "freshcopiesmirrortb", where the lines a read shows first are the
     * plate's last. The system property velqor.copies sets the copies per
     * request (default 60); the counts are printed.
     */
    static void freshCopies(Path folder) throws Exception {
        Path images = folder.resolve("images");
        Path plate = images.resolve("noise.tif");
        tool("sh", "-c", "pgmnoise -randomseed=7 1237 733 | pamditherbw -threshold | pamtopnm | pnmtotiff "
                + "-miniswhite -none -rowsperstrip 64 -xresolution 600 -yresolution 600 -resolutionunit inch > '"
                + plate + "'");
        int copies = Integer.getInteger("velqor.copies", 60);
        Velqor client = new Velqor();
        String[] shapes = {"&res=0&px=300&py=200", "&res=0&px=123&py=77", "&res=8" + area(5, 3, 45, 28)};
        for (int s = 0; s < shapes.length; ++s) {
            String shape = shapes[s];
            int differing = 0, coarser = 0;
            String firstDifference = "";
            for (int k = 0; k < copies; ++k) {
                Path copy = images.resolve("copy-" + s + "-" + k + ".tif");
                Files.copy(plate, copy, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
                String request = "file=" + copy + shape;
                int[] fast = client.GetPreviewData(request);
                if (fast.length > 1 && fast[1] != 0) ++coarser;
                // Asked again at once while the copy loads (later with a
                // pause, up to about 4 s).
                for (int i = 0; i < 400 && fast.length > 1 && fast[0] == 0 && fast[1] != 0; ++i) {
                    if (i >= 200) Thread.sleep(20);
                    fast = client.GetPreviewData(request);
                }
                int[] hq = client.GetPreviewData(request + "&hq=1");
                check(hq.length > 6 && hq[0] == 0 && hq[1] == 0, "fresh copies " + request + ": high quality "
                        + java.util.Arrays.toString(java.util.Arrays.copyOf(hq, Math.min(6, hq.length))));
                check(fast.length == hq.length && fast[0] == 0 && fast[1] == 0, "fresh copies " + request
                        + ": fast " + java.util.Arrays.toString(java.util.Arrays.copyOf(fast, Math.min(6, fast.length))));
                if (fast.length == hq.length && hq.length > 6) {
                    String differ = pixelsDiffer(fast, hq);
                    if (!differ.isEmpty() && differing++ == 0) firstDifference = "copy " + k + ": " + differ;
                }
                // The copy is closed (the next one is a fresh file again).
                client.CloseFile("");
                Files.delete(copy);
            }
            System.out.println("fresh copies" + shape + ": " + differing + " of " + copies + " differ from the "
                    + "high-quality read (" + coarser + " first answered a coarser quality)");
            check(differing == 0, "fresh copies" + shape + ": " + differing + " of " + copies
                    + " copies differ from the high-quality read; " + firstDifference);
        }
    }

    public static void main(String[] args) throws Exception {
        Path folder = Path.of(args[1]);
        switch (args[0]) {
            case "dots": dots(folder); break;
            case "dotsedges": dotsAtEdges(folder, Mirror.NONE); break;
            case "dotsedgesmirror": dotsAtEdges(folder, Mirror.LEFT_RIGHT); break;
            case "dotsedgesmirrortb": dotsAtEdges(folder, Mirror.TOP_BOTTOM); break;
            case "screen": screen(folder); break;
            case "align": align(folder); break;
            case "alignfound": alignFound(folder); break;
            case "zrlexport": zrlExport(folder); break;
            case "pixels": pixels(folder, false); break;
            case "pixelsmirror": pixels(folder, true); break;
            case "fastedges": fastEdges(folder); break;
            case "freshcopies": case "freshcopiesmirrortb": freshCopies(folder); break;
            default: failures.add("unknown scenario " + args[0]);
        }
        for (String failure : failures) System.out.println("FAIL " + failure);
        if (!failures.isEmpty()) System.exit(1);
        System.out.println("PASS");
    }
}
