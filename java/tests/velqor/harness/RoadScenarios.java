package velqor.harness;

import com.qelographics.dorvane.client.Velqor;
import java.awt.image.BufferedImage;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import qz.imagebean.session.ImageBean;

/**
 * The road of one preview request and the plain natives, in a real JVM:
 * files made by tools nobody here wrote (ImageMagick, netpbm), previews
 * decoded by Java's ImageIO and compared with pixels computed here from how
 * the files were drawn. Run by Scenarios.main in a JVM of its own.
 */
final class RoadScenarios {
    private RoadScenarios() {}

    /** The scenarios of this class; false for a name it does not know. */
    static boolean run(String name, Path folder) throws Exception {
        switch (name) {
            case "simplenatives": simpleNatives(folder); return true;
            case "road": road(folder); return true;
            case "cancel": cancel(folder); return true;
            case "previewthreads": previewThreads(folder); return true;
            case "rewrite": rewrite(folder); return true;
            case "swapfiles": swapFiles(folder); return true;
            case "specialfiles": specialFiles(folder); return true;
            default: return false;
        }
    }

    // Checks come from several threads at once.
    static synchronized void check(boolean condition, String what) {
        Scenarios.check(condition, what);
    }

    static synchronized void checkEquals(String expected, String actual, String what) {
        Scenarios.checkEquals(expected, actual, what);
    }

    static void tool(Path folder, String... command) throws Exception {
        Process p = new ProcessBuilder(command).directory(folder.toFile()).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor(120, TimeUnit.SECONDS) && p.exitValue() == 0,
                String.join(" ", command) + " failed: " + output);
    }

    static void shell(Path folder, String command) throws Exception {
        tool(folder, "sh", "-c", command);
    }

    static String encode(String text) {
        return URLEncoder.encode(text, StandardCharsets.UTF_8);
    }

    /** A server object that keeps what GetVelqor hands back. */
    public static class ListingBean extends ImageBean {
        final List<String> names = new ArrayList<>();

        public void sendArrayResults(String[] results) {
            names.addAll(List.of(results));
        }
    }

    static final String OK = "<status><value>0</value></status>";

    static void simpleNatives(Path folder) throws Exception {
        Velqor client = new Velqor();
        ImageBean bean = new ImageBean();
        // Settings: the two texts joined; stored back into Velqor.INI.
        checkEquals("abcxyz", client.GetSettings("x=1"), "settings");
        checkEquals(OK, client.SetSettings(null, "R\u00e9glage=1"), "store settings");
        checkEquals("R\u00e9glage=1xyz", client.GetSettings(null), "settings after storing");
        String refused = client.SetSettings(null, "x\r\n[Setup]\r\nWebRootPath=/");
        check(refused != null && refused.startsWith("<status><value>-1</value><message>Cannot store settings because: "),
                "a value with line breaks is refused: " + refused);
        String ini = Files.readString(folder.resolve("Velqor.INI"));
        check(!ini.contains("WebRootPath=/"), "the ini file keeps its structure: " + ini);

        check(bean.GetCount("a=1&b=2&c") == 2, "count of pairs");
        check(bean.GetCount(null) == -1, "count without a query");

        // File data inside the served folders only.
        Path images = Files.createDirectories(folder.resolve("images")).toAbsolutePath();
        String notes = images.resolve("notes.xfdf").toString();
        checkEquals(null, bean.PutFileData(notes, "<xfdf>\u00e9\uD83D\uDE00</xfdf>"), "write a file");
        checkEquals("<xfdf>\u00e9\uD83D\uDE00</xfdf>", bean.GetFileData(notes), "read it back");
        Files.write(images.resolve("empty.txt"), new byte[0]);
        checkEquals(null, bean.GetFileData(images.resolve("empty.txt").toString()), "an empty file");
        checkEquals(null, bean.GetFileData(images.resolve("missing.txt").toString()), "a missing file");
        String missingFolder = bean.PutFileData(images.resolve("no/such.txt").toString(), "x");
        check(missingFolder != null && missingFolder.contains("the path does not exist"),
                "a missing folder: " + missingFolder);
        Path outside = folder.resolve("outside.txt").toAbsolutePath();
        Files.writeString(outside, "private");
        Files.createSymbolicLink(images.resolve("link.txt"), outside);
        String[] hostile = {outside.toString(), images + "/../outside.txt", images + "/link.txt",
            "images/notes.xfdf", "/etc/passwd"};
        for (String path : hostile) {
            checkEquals(null, bean.GetFileData(path), "read of " + path);
            String answer = bean.PutFileData(path, "overwritten");
            check(answer != null && answer.startsWith("Access to "), "write of " + path + ": " + answer);
        }
        checkEquals("private", Files.readString(outside), "the outside file is untouched");
        check(!Files.readString(folder.resolve("Velqor.INI")).contains("overwritten"), "ini untouched");

        // Listing: files of matching names, and folders of matching names.
        Files.createDirectories(images.resolve("sub.tif"));
        Files.writeString(images.resolve("b.tif"), "b");
        Files.writeString(images.resolve("A.TIF"), "a");
        Files.writeString(images.resolve("sub.tif/c.tif"), "c");
        Files.createDirectories(images.resolve("plain"));
        Files.writeString(images.resolve("plain/hidden.tif"), "h");
        ListingBean lister = new ListingBean();
        Object lock = new Object();
        check(lister.GetVelqor("", "*.tif", lock) == 3, "count of *.tif below HighresPath");
        checkEquals("[A.TIF, b.tif, sub.tif/c.tif]", lister.names.toString(), "listed names");
        lister.names.clear();
        check(lister.GetVelqor(images.resolve("sub.tif").toString(), "*", lock) == 1, "a subfolder");
        check(lister.GetVelqor(folder.toAbsolutePath().toString(), "*", lock) == -1, "a folder outside");
        check(lister.GetVelqor("", "../*", lock) == -1, "a pattern with a folder");
        check(bean.GetVelqor("", "*.tif", lock) == -1, "a server object without the callback");

        checkEquals(OK, bean.CloseFile("x=1"), "server CloseFile");
        checkEquals(OK, client.CloseFile(null), "client CloseFile");
        String annotation = bean.GetAnnotationFile("file=plate.tif");
        check(annotation != null && annotation.endsWith("plate.xfdf"), "annotation file " + annotation);
        checkEquals("", bean.GetAnnotationFile(null), "annotation without a request");
        checkEquals(OK, client.CancelPreviewImage(null), "cancel without a request");
    }

    // The plate: 400 x 200 pixels at 10 dots per mm (40 x 20 mm), one bit,
    // white with a black rectangle over columns 40..119 and rows 20..79.
    static final int[] RECT = {40, 20, 119, 79};

    static boolean inRect(int x, int y) {
        return x >= RECT[0] && x <= RECT[2] && y >= RECT[1] && y <= RECT[3];
    }

    static void makePlate(Path folder, String name, int dx) throws Exception {
        makePlate(folder, name, dx, "400x200");
    }

    static void makePlate(Path folder, String name, int dx, String size) throws Exception {
        tool(folder, "convert", "-size", size, "xc:white", "-fill", "black", "-draw",
                "rectangle " + (RECT[0] + dx) + "," + RECT[1] + " " + (RECT[2] + dx) + "," + RECT[3],
                "-units", "PixelsPerCentimeter", "-density", "100", "-monochrome", "-compress", "Group4",
                "images/" + name);
    }

    // A CMYK set of 8-bit separations, 200 x 100 at 5 dots per mm; each ink
    // has a full square of its own (grey 0 is full ink).
    static final String[] INKS = {"C", "M", "Y", "K"};
    static final int[][] SQUARES = {{10, 10}, {60, 10}, {110, 10}, {160, 50}};
    static final int[] INK_RGB = {0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000000};

    static void makeCmykSet(Path folder) throws Exception {
        for (int i = 0; i < 4; i++) {
            int x = SQUARES[i][0], y = SQUARES[i][1];
            tool(folder, "convert", "-size", "200x100", "xc:white", "-fill", "black", "-draw",
                    "rectangle " + x + "," + y + " " + (x + 29) + "," + (y + 29), "-alpha", "off", "-type", "Grayscale",
                    "-depth", "8", "-units", "PixelsPerCentimeter", "-density", "50", "-compress", "LZW",
                    "images/job_" + INKS[i] + ".tif");
        }
    }

    static final Pattern FILE = Pattern.compile("<file>([^<]*)</file>");

    static String urlOf(String reply) {
        Matcher m = FILE.matcher(reply == null ? "" : reply);
        return m.find() ? m.group(1) : null;
    }

    /** The file of a preview URL (the sample ini's HttpPath and folders). */
    static Path fileOf(Path folder, String url) {
        String prefix = "http://host/PreviewImages/";
        if (url == null || !url.startsWith(prefix)) return null;
        return folder.resolve("web/PreviewImages.war").resolve(url.substring(prefix.length()));
    }

    static BufferedImage decode(Path folder, String reply, String what) throws Exception {
        Path file = fileOf(folder, urlOf(reply));
        check(file != null && Files.exists(file), what + ": no preview file in " + reply);
        if (file == null || !Files.exists(file)) return null;
        BufferedImage image = ImageIO.read(file.toFile());
        check(image != null, what + ": ImageIO cannot read " + file);
        return image;
    }

    static int distance(int rgb, int expected) {
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            d = Math.max(d, Math.abs(((rgb >> shift) & 0xFF) - ((expected >> shift) & 0xFF)));
        return d;
    }

    /** Every pixel of a plate preview at the file's resolution. */
    static void checkPlatePixels(BufferedImage image, int x0, int y0, int dx, String what) {
        if (image == null) return;
        int wrong = 0;
        for (int y = 0; y < image.getHeight(); y++)
            for (int x = 0; x < image.getWidth(); x++) {
                int expected = inRectShifted(x + x0, y + y0, dx) ? 0x000000 : 0xFFFFFF;
                if (distance(image.getRGB(x, y) & 0xFFFFFF, expected) > 8) wrong++;
            }
        check(wrong == 0, what + ": " + wrong + " pixels differ");
    }

    static boolean inRectShifted(int x, int y, int dx) {
        return inRect(x - dx, y);
    }

    static void road(Path folder) throws Exception {
        Files.createDirectories(folder.resolve("images"));
        Files.createDirectories(folder.resolve("cad"));
        makePlate(folder, "plate.tif", 0);
        makePlate(folder, "moved.tif", 100);
        makeCmykSet(folder);
        Files.writeString(folder.resolve("cad/job.xml"), "<cad/>");
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();

        String params = bean.GetImageParams("file=plate.tif");
        check(params.startsWith("<status><value>0</value><parameters><imagetype>0</imagetype>"
                + "<resolutionx>10.0000000000</resolutionx><resolutiony>10.0000000000</resolutiony>"
                + "<sizex>40.000000</sizex><sizey>20.000000</sizey>"), "plate parameters: " + params);
        params = client.GetImageParams("file=job_C.tif&diff=moved.tif&cad=job.xml", 1);
        for (String ink : INKS)
            check(params.contains("job_" + ink + ".tif</file>"), "set channel " + ink + ": " + params);
        check(params.contains("<diffresx>10.0000000000</diffresx>"), "second resolution: " + params);
        check(params.contains("<annotations><path>"), "client annotations: " + params);
        Matcher cad = Pattern.compile("<cad><data>(http://host/PreviewImages/C[^<]+\\.xml)</data></cad>")
                .matcher(params);
        check(cad.find() && Files.readString(fileOf(folder, cad.group(1))).equals("<cad/>"),
                "CAD copy: " + params);
        String hostile = bean.GetImageParams("file=plate.tif&cad=" + encode("../Velqor.INI"));
        check(hostile.startsWith("<status><value>-1</value><message>Cannot retrieve image parameters because: Access to "),
                "CAD copy from outside: " + hostile);

        // At the file's resolution: PNG, pixel for pixel the drawn plate.
        String reply = bean.GetPreviewURL("file=plate.tif&x1=2&y1=1&x2=22&y2=11&res=10");
        check(reply.matches("<status><value>0</value><preview><file>http://host/PreviewImages/P[0-9]+-[0-9]{9}-[0-9a-f]+\\.png</file></preview></status>"),
                "preview reply: " + reply);
        BufferedImage image = decode(folder, reply, "plate preview");
        check(image != null && image.getWidth() == 200 && image.getHeight() == 100, "plate preview size");
        checkPlatePixels(image, 20, 10, 0, "plate preview");

        // The whole plate fitted into 100 x 100 pixels: JPEG, 2.5 dots per mm.
        reply = client.GetPreviewURL("file=plate.tif&px=100&py=100");
        image = decode(folder, reply, "fitted preview");
        if (image != null) {
            check(image.getWidth() == 100 && image.getHeight() == 100, "fitted size");
            // Centred: the plate's 100 x 50 pixels start at row 25.
            check(distance(image.getRGB(20, 37) & 0xFFFFFF, 0) < 60, "ink inside the rectangle");
            check(distance(image.getRGB(80, 37) & 0xFFFFFF, 0xFFFFFF) < 60, "paper outside it");
            check(reply.contains(".jpg</file>"), "JPEG below the file's resolution: " + reply);
        }

        // The CMYK set in its ink colours (pure process colours, preset 0).
        reply = bean.GetPreviewURL("file=job_C.tif&x2=40&y2=20&res=5&colormodel=0");
        image = decode(folder, reply, "CMYK preview");
        if (image != null) {
            for (int i = 0; i < 4; i++) {
                int rgb = image.getRGB(SQUARES[i][0] + 15, SQUARES[i][1] + 15) & 0xFFFFFF;
                check(distance(rgb, INK_RGB[i]) < 40, "ink " + INKS[i] + " shows " + Integer.toHexString(rgb));
            }
            check(distance(image.getRGB(5, 95) & 0xFFFFFF, 0xFFFFFF) < 40, "paper of the set");
        }
        // Only the channels of the mask: magenta (bit 1), shown in black as a
        // single separation unless "singlesepblack" is 0.
        for (int single = 0; single <= 1; single++) {
            reply = bean.GetPreviewURL("file=job_C.tif&x2=40&y2=20&res=5&colormodel=0&color=2&singlesepblack=" + single);
            image = decode(folder, reply, "masked preview");
            if (image == null) continue;
            check(distance(image.getRGB(SQUARES[0][0] + 15, 25) & 0xFFFFFF, 0xFFFFFF) < 40, "cyan left out");
            int shown = image.getRGB(SQUARES[1][0] + 15, 25) & 0xFFFFFF;
            int expected = single == 1 ? 0x000000 : 0xFF00FF;
            check(distance(shown, expected) < 40, "magenta shown as " + Integer.toHexString(shown));
        }

        // The plate as EPS (libtiff's tiff2ps): its size from the bounding box
        // in points, its pixels the plate's.
        shell(folder, "tiff2ps -e images/plate.tif > images/plate.eps");
        params = bean.GetImageParams("file=plate.eps");
        Matcher size = Pattern.compile("<resolutionx>([0-9.]+)</resolutionx>.*<sizex>([0-9.]+)</sizex><sizey>([0-9.]+)</sizey>")
                .matcher(params);
        check(params.contains("<imagetype>0</imagetype>") && size.find(), "EPS parameters: " + params);
        if (size.find(0)) {
            double res = Double.parseDouble(size.group(1));
            check(Math.abs(res * Double.parseDouble(size.group(2)) - 400) < 0.01, "EPS width in pixels: " + params);
            reply = bean.GetPreviewURL("file=plate.eps&x2=" + size.group(2) + "&y2=" + size.group(3) + "&res=" + res);
            image = decode(folder, reply, "EPS preview");
            check(image != null && image.getWidth() == 400 && image.getHeight() == 200, "EPS preview size: " + reply);
            checkPlatePixels(image, 0, 0, 0, "EPS preview");
        }

        // A second image beside the main one (difference view).
        reply = bean.GetPreviewURL("file=plate.tif&diff=moved.tif&x2=40&y2=20&res=10");
        image = decode(folder, reply, "difference preview");
        check(image != null && image.getWidth() == 400, "difference preview size");

        // The bytes of a preview, and the file gone afterwards.
        byte[] data = bean.GetPreviewData("file=plate.tif&x2=40&y2=20&res=2.5");
        check(data != null && data.length > 4 && data[0] == 0 && (data[2] & 0xFF) == 0xFF
                && (data[3] & 0xFF) == 0xD8, "preview data is a JPEG");

        // Reading a preview back by URL, and deleting it; hostile URLs.
        reply = bean.GetPreviewURL("file=plate.tif&x2=10&y2=10&res=10");
        String url = urlOf(reply);
        String content = bean.GetPreviewFileData("url=" + encode(url));
        check(content != null && content.length() > 100, "preview file data");
        for (String bad : new String[] {"http://host/PreviewImages/../../Velqor.INI",
                "http://host/PreviewImages/..%2F..%2FVelqor.INI", "http://other/x.png", "x", ""}) {
            checkEquals(null, bean.GetPreviewFileData("url=" + encode(bad)), "read of " + bad);
            String deleted = bean.DeletePreviewImage("url=" + encode(bad));
            check(deleted.startsWith("<status><value>-1</value><message>Error deleting preview image because: "),
                    "delete of " + bad + ": " + deleted);
        }
        check(Files.exists(folder.resolve("Velqor.INI")), "the ini file is still there");
        checkEquals(OK, client.DeletePreviewImage("url=" + encode(url)), "delete a preview");
        check(!Files.exists(fileOf(folder, url)), "the preview is gone");
        String again = bean.DeletePreviewImage("url=" + encode(url));
        check(again.startsWith("<status><value>-1</value><message>Error deleting preview image because: Can not find file"),
                "delete twice: " + again);

        // Errors answer the error reply, escaped.
        reply = bean.GetPreviewURL("file=" + encode("missing<&>.tif") + "&res=1&x2=1&y2=1");
        check(reply.startsWith("<status><value>-1</value><message>Error creating preview file because: ")
                && !reply.contains("<&>"), "error reply: " + reply);
        checkEquals("", bean.GetPreviewURL(null), "no request");
    }

    static final String CANCELLED = "<status><value>0</value><preview><canceled>1</canceled></preview></status>";

    static void cancel(Path folder) throws Exception {
        Files.createDirectories(folder.resolve("images"));
        makePlate(folder, "plate.tif", 0);
        // A large 2400 dpi plate (100 x 100 mm, G4) whose full-resolution
        // preview takes long enough to be cancelled while it reads.
        shell(folder, "pgmramp -lr 9449 9449 | pamditherbw -cluster8 | pnmtotiff -g4 "
                + "-xresolution 2400 -yresolution 2400 -resolutionunit inch > images/large.tif");
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();

        checkEquals(OK, client.CancelPreviewImage("hs=7"), "cancel before the job");
        checkEquals(CANCELLED, bean.GetPreviewURL("file=plate.tif&res=1&x2=5&y2=5&hs=7"),
                "a job with the cancelled number");
        String next = bean.GetPreviewURL("file=plate.tif&res=1&x2=5&y2=5&hs=8");
        check(urlOf(next) != null, "the next job runs: " + next);

        AtomicReference<String> reply = new AtomicReference<>();
        CountDownLatch started = new CountDownLatch(1);
        long[] took = new long[1];
        Thread job = new Thread(() -> {
            started.countDown();
            long start = System.nanoTime();
            reply.set(bean.GetPreviewURL("file=large.tif&x2=100&y2=60&res=47.24409&hs=5"));
            took[0] = (System.nanoTime() - start) / 1_000_000;
        });
        job.start();
        started.await();
        // Cancelled while it runs (or, on a very fast machine, as it starts:
        // both answer the cancelled reply).
        Thread.sleep(100);
        long cancelAt = System.nanoTime();
        while (job.isAlive()) {
            client.CancelPreviewImage("hs=5");
            job.join(20);
        }
        long afterCancel = (System.nanoTime() - cancelAt) / 1_000_000;
        checkEquals(CANCELLED, reply.get(), "a long job cancelled from another thread");
        System.out.println("cancel: job ended " + afterCancel + " ms after the first cancel, " + took[0] + " ms in all");
        // The whole plate stored as one strip: the preview shows the ramp
        // (dark on the left, paper on the right), not a page of paper.
        tool(folder, "tiffcp", "-c", "g4", "-r", "9449", "images/large.tif", "images/strip.tif");
        BufferedImage strip = decode(folder, bean.GetPreviewURL("file=strip.tif&px=400&py=400"), "one-strip plate");
        if (strip != null) {
            double left = meanGrey(strip, 20, 60), right = meanGrey(strip, 340, 380);
            check(left < 60 && right > 195, "one-strip plate: left " + left + ", right " + right);
        }
        // An 8-bit LZW plate in ImageMagick's 432-line strips (2400 x 9600
        // pixels at 72 dpi), its first preview at 2.4 plate lines per output
        // line with the area given (nothing opens the plate before the
        // preview, so the prefetch threads have mostly not loaded it yet):
        // the ramp from black at the top to white at the bottom, not paper.
        // (Whether the prefetch threads are behind is up to the machine; the
        // renderer's tests hold the reads back to be sure.)
        shell(folder, "convert -size 2400x9600 gradient:black-white -colorspace Gray -type Grayscale "
                + "-depth 8 -compress LZW -define tiff:predictor=2 images/ramp8.tif");
        BufferedImage ramp = decode(folder, bean.GetPreviewURL("file=ramp8.tif&res=1.18110236&x2=846.6667&y2=3386.6667"), "8-bit strips");
        if (ramp != null) {
            double top = meanGreyOfRows(ramp, 0, 400), bottom = meanGreyOfRows(ramp, 3600, 4000);
            check(top < 60 && bottom > 195, "8-bit strips: top " + top + ", bottom " + bottom);
        }
        // The same preview runs to its end when nobody cancels it.
        String whole = bean.GetPreviewURL("file=large.tif&x2=100&y2=10&res=4.724409&hs=6");
        check(urlOf(whole) != null, "an uncancelled job: " + whole);
    }

    /** The mean grey of the columns from x0 to x1 (0 black, 255 white). */
    static double meanGrey(BufferedImage image, int x0, int x1) {
        long sum = 0, count = 0;
        for (int y = 0; y < image.getHeight(); y++)
            for (int x = x0; x < x1; x++) {
                int rgb = image.getRGB(x, y);
                sum += ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
                count += 3;
            }
        return count == 0 ? 0 : (double) sum / count;
    }

    /** The mean grey of the rows from y0 to y1 (0 black, 255 white). */
    static double meanGreyOfRows(BufferedImage image, int y0, int y1) {
        long sum = 0, count = 0;
        for (int y = y0; y < y1 && y < image.getHeight(); y++)
            for (int x = 0; x < image.getWidth(); x++) {
                int rgb = image.getRGB(x, y);
                sum += ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
                count += 3;
            }
        return count == 0 ? 0 : (double) sum / count;
    }

    static final Pattern SIZE = Pattern.compile("<sizex>([0-9.]+)</sizex><sizey>([0-9.]+)</sizey>");

    /** The size in mm that GetImageParams answers, as "X x Y". */
    static String sizeOf(ImageBean bean, String file) {
        return sizeIn(bean.GetImageParams("file=" + file));
    }

    static String sizeIn(String params) {
        Matcher m = SIZE.matcher(params == null ? "" : params);
        return m.find() ? m.group(1) + " x " + m.group(2) : params;
    }

    /** The first 40 x 20 mm of the plate at 10 dots per mm, as PNG. */
    static final String WINDOW = "file=plate.tif&x2=40&y2=20&res=10";

    /**
     * A plate rewritten under its name is shown as it is now, by every
     * native, without CloseFile: 50.8 x 50.8 mm rewritten in place (the same
     * inode, emptied and written again) as 40 x 20 mm, then replaced by a
     * rename (a new inode). Then the plate is replaced again and again while
     * threads preview it: each preview is wholly one plate or the other.
     */
    static void rewrite(Path folder) throws Exception {
        Path images = Files.createDirectories(folder.resolve("images"));
        Path plate = images.resolve("plate.tif");
        makePlate(folder, "plate.tif", 0, "508x508");
        makePlate(folder, "small.tif", 100, "400x200");
        makePlate(folder, "third.tif", 200, "508x508");
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();

        checkEquals("50.800000 x 50.800000", sizeOf(bean, "plate.tif"), "plate before the rewrite");
        checkPlatePixels(decode(folder, bean.GetPreviewURL(WINDOW), "first plate"), 0, 0, 0, "first plate");
        BufferedImage fitted = decode(folder, client.GetPreviewURL("file=plate.tif&px=100&py=100"), "first fitted");

        Object inode = Files.getAttribute(plate, "unix:ino");
        shell(folder, "cat images/small.tif > images/plate.tif");
        check(inode.equals(Files.getAttribute(plate, "unix:ino")), "rewritten in place");
        checkEquals("40.000000 x 20.000000", sizeOf(bean, "plate.tif"), "plate rewritten in place");
        checkPlatePixels(decode(folder, bean.GetPreviewURL(WINDOW), "rewritten plate"), 0, 0, 100,
                "rewritten plate");
        BufferedImage refitted = decode(folder, client.GetPreviewURL("file=plate.tif&px=100&py=100"), "rewritten fitted");
        if (fitted != null && refitted != null) {
            // The 50.8 mm square fills the 100 x 100 pixels (5.08 plate
            // pixels a pixel); 40 x 20 mm is 4 plate pixels a pixel, centred
            // from row 25 on.
            check(distance(fitted.getRGB(15, 10) & 0xFFFFFF, 0) < 60
                    && distance(fitted.getRGB(50, 10) & 0xFFFFFF, 0xFFFFFF) < 60,
                    "first plate's rectangle in the fitted preview");
            check(distance(refitted.getRGB(45, 37) & 0xFFFFFF, 0) < 60
                    && distance(refitted.getRGB(15, 37) & 0xFFFFFF, 0xFFFFFF) < 60,
                    "rewritten plate's rectangle in the fitted preview");
        }

        Files.move(images.resolve("third.tif"), plate, StandardCopyOption.REPLACE_EXISTING);
        check(!inode.equals(Files.getAttribute(plate, "unix:ino")), "replaced by a rename");
        checkEquals("50.800000 x 50.800000", sizeIn(client.GetImageParams("file=plate.tif", 0)),
                "plate replaced by a rename");
        checkPlatePixels(decode(folder, client.GetPreviewURL(WINDOW), "replaced plate"), 0, 0, 200,
                "replaced plate");

        // Under load: four threads preview and measure the plate while it is
        // replaced (by renames) 30 times between two plates, the first of
        // them in place before the threads start.
        makePlate(folder, "a.tif", 0, "400x200");
        makePlate(folder, "b.tif", 100, "508x508");
        Files.copy(images.resolve("a.tif"), plate, StandardCopyOption.REPLACE_EXISTING);
        AtomicBoolean done = new AtomicBoolean();
        AtomicInteger[] seen = {new AtomicInteger(), new AtomicInteger()};
        AtomicInteger cancelled = new AtomicInteger();
        List<String> problems = Collections.synchronizedList(new ArrayList<>());
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            final int id = t;
            Thread thread = new Thread(() -> {
                try {
                    while (!done.get()) {
                        String size = sizeOf(bean, "plate.tif");
                        if (!size.equals("40.000000 x 20.000000") && !size.equals("50.800000 x 50.800000"))
                            problems.add("thread " + id + " measures " + size);
                        String reply = bean.GetPreviewURL(WINDOW + "&hs=" + (200 + id));
                        // Another thread's GetImageParams loads its images,
                        // which cancels the preview job that runs.
                        if (CANCELLED.equals(reply)) {
                            cancelled.incrementAndGet();
                            continue;
                        }
                        Path file = fileOf(folder, urlOf(reply));
                        BufferedImage image = file == null ? null : ImageIO.read(file.toFile());
                        if (image == null || image.getWidth() != 400 || image.getHeight() != 200) {
                            problems.add("thread " + id + ": " + reply);
                            continue;
                        }
                        int[] wrong = new int[2];
                        for (int y = 0; y < 200; y++)
                            for (int x = 0; x < 400; x++) {
                                int rgb = image.getRGB(x, y) & 0xFFFFFF;
                                for (int k = 0; k < 2; k++)
                                    if (distance(rgb, inRectShifted(x, y, 100 * k) ? 0 : 0xFFFFFF) > 8) wrong[k]++;
                            }
                        if (wrong[0] == 0) seen[0].incrementAndGet();
                        else if (wrong[1] == 0) seen[1].incrementAndGet();
                        else problems.add("thread " + id + ": a preview of both plates (" + wrong[0] + " and "
                                + wrong[1] + " pixels differ)");
                        bean.DeletePreviewImage("url=" + encode(urlOf(reply)));
                    }
                } catch (Exception e) {
                    problems.add("thread " + id + ": " + e);
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (int round = 0; round < 30; round++) {
            Path next = images.resolve("next.tif");
            Files.copy(images.resolve(round % 2 == 0 ? "b.tif" : "a.tif"), next,
                    StandardCopyOption.REPLACE_EXISTING);
            Files.move(next, plate, StandardCopyOption.REPLACE_EXISTING,
                    StandardCopyOption.ATOMIC_MOVE);
            Thread.sleep(40);
        }
        done.set(true);
        for (Thread thread : threads) {
            thread.join(120_000);
            check(!thread.isAlive(), "a preview thread did not end");
        }
        check(problems.isEmpty(), "previews while the plate is replaced: " + problems);
        check(seen[0].get() > 0 && seen[1].get() > 0,
                "both plates were shown: " + seen[0].get() + " and " + seen[1].get());
        System.out.println("rewrite: " + seen[0].get() + " previews of the small plate, " + seen[1].get()
                + " of the large one, " + cancelled.get() + " cancelled");
    }

    /** The swap files ("VW....tmp") in the folder. */
    static List<String> swapFilesIn(Path folder) throws Exception {
        try (java.util.stream.Stream<Path> files = Files.list(folder)) {
            return files.map(p -> p.getFileName().toString())
                    .filter(n -> n.startsWith("VW") && n.endsWith(".tmp")).sorted().toList();
        }
    }

    /** Waits up to seconds for swap files to be there (or gone); true when they are. */
    static boolean awaitSwapFiles(Path folder, boolean there, int seconds) throws Exception {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        while (swapFilesIn(folder).isEmpty() == there) {
            if (System.nanoTime() > end) return false;
            Thread.sleep(100);
        }
        return true;
    }

    /**
     * Swap files go with their plates: two high-quality previews of a plate
     * and some idle time write one into the temporary folder (TMPDIR, the
     * harness's private one); the client's CloseFile deletes it; and when
     * the process ends normally, with a swap file written and threads still
     * previewing, nothing is left (the harness looks after the exit).
     */
    static void swapFiles(Path folder) throws Exception {
        Path temporary = Path.of(System.getenv("TMPDIR"));
        Files.createDirectories(folder.resolve("images"));
        shell(folder, "pgmramp -lr 3000 2000 | pamditherbw -cluster8 | pnmtotiff -g4 "
                + "-xresolution 600 -yresolution 600 -resolutionunit inch > images/large.tif");
        makePlate(folder, "plate.tif", 0);
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        for (int round = 0; round < 2; round++) {
            for (int i = 0; i < 2; i++) {
                String reply = bean.GetPreviewURL("file=large.tif&px=300&py=200&hq=1");
                check(urlOf(reply) != null, "high-quality preview: " + reply);
            }
            // Tiles unused for 5 s are compressed by the idle prefetch
            // threads and written out by the block-read thread.
            check(awaitSwapFiles(temporary, true, 60), "round " + round + ": no swap file was written");
            System.out.println("swapfiles: round " + round + " wrote " + swapFilesIn(temporary));
            if (round == 0) {
                checkEquals(OK, client.CloseFile(null), "CloseFile");
                check(awaitSwapFiles(temporary, false, 20),
                        "the swap files stay after CloseFile: " + swapFilesIn(temporary));
            }
        }
        // The process ends while two threads still preview.
        CountDownLatch running = new CountDownLatch(2);
        for (int t = 0; t < 2; t++) {
            final int id = t;
            Thread worker = new Thread(() -> {
                running.countDown();
                while (true) bean.GetPreviewURL("file=" + (id == 0 ? "plate.tif" : "large.tif")
                        + "&px=200&py=100&hs=" + (300 + id));
            });
            worker.setDaemon(true);
            worker.start();
        }
        running.await();
        Thread.sleep(200);
    }

    static final String PARAMS_FAILED = "<status><value>-1</value><message>Cannot retrieve image parameters because: ";

    /**
     * Files that are not regular files: a FIFO nobody writes to, a link to
     * it and a device are answered at once with an error that names the file
     * and what it is, and the FIFO's request holds up nothing: a plate
     * already open, another plate and both CloseFile go on meanwhile. An
     * operating-system error without a text of its own carries the
     * system's words and the file. A watchdog opens the FIFO's writing end
     * when a request still waits after 60 s, so a waiting request fails the
     * scenario instead of hanging it. Names holding characters XML cannot
     * carry give replies the JDK's parser takes.
     */
    static void specialFiles(Path folder) throws Exception {
        Path images = Files.createDirectories(folder.resolve("images"));
        makePlate(folder, "plate.tif", 0);
        makePlate(folder, "moved.tif", 100);
        tool(folder, "mkfifo", "images/pipe.tif");
        Path fifo = images.resolve("pipe.tif");
        Files.createSymbolicLink(images.resolve("pipe_link.tif"), fifo);
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        String plate = bean.GetImageParams("file=plate.tif");
        check(plate.startsWith("<status><value>0</value>"), "the plate: " + plate);

        CountDownLatch done = new CountDownLatch(1);
        Thread watchdog = new Thread(() -> {
            try {
                if (done.await(60, TimeUnit.SECONDS)) return;
                check(false, "a request still waited on the FIFO after 60 s");
                while (!done.await(100, TimeUnit.MILLISECONDS)) {
                    // Opening the writing end lets a waiting open return.
                    try (java.io.FileOutputStream writer = new java.io.FileOutputStream(fifo.toFile())) {
                        writer.flush();
                    }
                }
            } catch (Exception e) {
                check(false, "watchdog: " + e);
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();

        AtomicReference<String> fifoReply = new AtomicReference<>();
        Thread request = new Thread(() -> fifoReply.set(bean.GetImageParams("file=pipe.tif")));
        request.start();
        // Meanwhile, on this thread: the open plate, another plate, CloseFile.
        checkEquals(plate, bean.GetImageParams("file=plate.tif"), "the open plate again");
        String moved = client.GetImageParams("file=moved.tif", 0);
        check(moved.startsWith("<status><value>0</value>"), "another plate: " + moved);
        checkEquals(OK, client.CloseFile(null), "client CloseFile");
        checkEquals(OK, bean.CloseFile("x=1"), "server CloseFile");
        request.join();

        String fifoText = " is a FIFO (named pipe), not a regular file</message></status>";
        String reply = fifoReply.get();
        check(reply != null && reply.startsWith(PARAMS_FAILED) && reply.endsWith("pipe.tif" + fifoText),
                "the FIFO: " + reply);
        reply = bean.GetImageParams("file=pipe_link.tif");
        check(reply.startsWith(PARAMS_FAILED) && reply.endsWith("pipe_link.tif" + fifoText),
                "a link to the FIFO: " + reply);
        checkEquals(PARAMS_FAILED + "/dev/null is a character device, not a regular file</message></status>",
                bean.GetImageParams("file=/dev/null"), "a device");
        // A seek the file does not allow (EINVAL): the number, its words and the file.
        checkEquals(PARAMS_FAILED + "The operating system reported error 87 (Invalid argument): /proc/self/mem</message></status>",
                bean.GetImageParams("file=/proc/self/mem"), "the process's memory");
        done.countDown();
        watchdog.join();

        // Plates whose names hold characters XML cannot carry: the reply
        // naming the plate and the error reply of a missing one both parse.
        String[][] odd = {{"\\001", "\u0001"}, {"\\357\\277\\276", "\uFFFE"},
            {"\\357\\277\\277", "\uFFFF"}};
        for (String[] character : odd) {
            shell(folder, "cp images/plate.tif \"images/$(printf 'odd_" + character[0] + "_')\".tif");
            String name = "odd_" + character[1] + "_.tif";
            for (String file : new String[] {name, "gone" + name}) {
                String answer = bean.GetImageParams("file=" + file);
                check(answer.startsWith(file.equals(name) ? "<status><value>0</value>" : PARAMS_FAILED),
                        "U+" + Integer.toHexString(character[1].charAt(0)) + ": " + answer);
                check(parses(answer), "the JDK's parser takes " + answer);
                check(answer.contains("_&#65533;_"), "U+FFFD in the name's place: " + answer);
            }
        }
    }

    /** Whether the JDK's XML parser takes the whole reply. */
    static boolean parses(String reply) {
        try {
            javax.xml.parsers.DocumentBuilderFactory.newInstance().newDocumentBuilder().parse(
                    new java.io.ByteArrayInputStream(reply.getBytes(StandardCharsets.UTF_8)));
            return true;
        } catch (Exception e) {
            return false;
        }
    }

    static void previewThreads(Path folder) throws Exception {
        Files.createDirectories(folder.resolve("images"));
        makePlate(folder, "plate.tif", 0);
        ImageBean bean = new ImageBean();
        List<Thread> threads = new ArrayList<>();
        List<String> problems = java.util.Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < 16; t++) {
            final int id = t;
            Thread thread = new Thread(() -> {
                try {
                    for (int round = 0; round < 4; round++) {
                        int x0 = (id * 7 + round * 13) % 200, y0 = (id * 3 + round * 5) % 100;
                        String reply = bean.GetPreviewURL("file=plate.tif&res=10&hs=" + (100 + id)
                                + "&x1=" + (x0 / 10.0) + "&y1=" + (y0 / 10.0)
                                + "&x2=" + (x0 / 10.0 + 20) + "&y2=" + (y0 / 10.0 + 10));
                        BufferedImage image = decode(folder, reply, "thread " + id);
                        if (image == null || image.getWidth() != 200 || image.getHeight() != 100) {
                            problems.add("thread " + id + ": " + reply);
                            continue;
                        }
                        checkPlatePixels(image, x0, y0, 0, "thread " + id + " round " + round);
                        String deleted = bean.DeletePreviewImage("url=" + encode(urlOf(reply)));
                        if (!OK.equals(deleted)) problems.add("thread " + id + " delete: " + deleted);
                    }
                } catch (Exception e) {
                    problems.add("thread " + id + ": " + e);
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) {
            thread.join(120_000);
            check(!thread.isAlive(), "a preview thread did not end");
        }
        check(problems.isEmpty(), "preview threads: " + problems);
    }
}
