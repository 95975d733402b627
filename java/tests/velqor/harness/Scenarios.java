package velqor.harness;

import com.qelographics.dorvane.client.Velqor;
import java.awt.Canvas;
import java.awt.Frame;
import java.awt.Graphics;
import java.awt.image.BufferedImage;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import javax.imageio.ImageIO;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import qz.imagebean.session.ImageBean;

/**
 * One JVM per scenario: loads libVelqor.so from java.library.path, calls the
 * natives and checks their answers. Prints "PASS" and exits 0 when every
 * check held; the harness checks the program log after the JVM ended.
 */
public final class Scenarios {
    private static final List<String> failures = new ArrayList<>();

    static void check(boolean condition, String what) {
        if (!condition) failures.add(what);
    }

    static void checkEquals(String expected, String actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual))
            failures.add(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    static String serverInfo(int flags) {
        return "<status><value>0</value><server><version>1</version><build>1018</build><flags>"
                + flags + "</flags></server></status>";
    }

    /** The escaping of values in replies, computed independently. */
    static String xmlEscaped(String text) {
        StringBuilder out = new StringBuilder();
        text.codePoints().forEach(c -> {
            switch (c) {
                case '&': out.append("&amp;"); break;
                case '<': out.append("&lt;"); break;
                case '>': out.append("&gt;"); break;
                case '"': out.append("&quot;"); break;
                default:
                    if (c < 128) out.append((char) c);
                    else out.append("&#").append(c).append(';');
            }
        });
        return out.toString();
    }

    /** The argument: the folder holding the library (its program folder). */
    static void serverInfo(Path libraryFolder) throws Exception {
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        // [Setup] Annotations=1, SeamlessOverlap=1, VrkSup=1; no alignment library.
        checkEquals(serverInfo(197), bean.GetServerInfo(null), "server reply");
        checkEquals(serverInfo(197), bean.GetServerInfo("ignored \u00e9\uD83D\uDE00"), "server reply");
        checkEquals(serverInfo(69 + 128 + 8), client.GetServerInfo("x"), "client reply");
        // Garbage request texts (bad escapes, out-of-range numbers, lone
        // surrogates, NUL, a very long text) still get the normal reply.
        String[] garbage = {
            "?file=%zz%&coldef=-5,abc;999999999999,x&dor=99&x1=1e999&y2=-inf&&=&%",
            "\uD800?hs=\u0000&res=\uDFFF\uD83D", "&".repeat(20000) + "k=v".repeat(5000),
            "?\u00ff\u00fe=\u00fd%C3%28%E2%82",
        };
        for (String request : garbage) {
            checkEquals(serverInfo(197), bean.GetServerInfo(request), "server reply, garbage request");
            checkEquals(serverInfo(69 + 128 + 8), client.GetServerInfo(request),
                    "client reply, garbage request");
        }
        Files.createFile(libraryFolder.resolve("tovrin.so"));
        checkEquals(serverInfo(453), bean.GetServerInfo(null), "server reply, alignment library");
        checkEquals(serverInfo(69 + 128 + 8 + 256), client.GetServerInfo(null),
                "client reply, alignment library");

        bean.SetURLRoot("http://h\u00f4st/pr\u00e9vue/\uD83D\uDE00/");
        client.SetURLRoot(null);
        client.SetURLRoot("x".repeat(4100));  // too long: logged, the root stays
        client.SetURLRoot("file:///srv/velqor/");
        // Line breaks are logged escaped, on one line; a NUL is refused (the root stays).
        bean.SetURLRoot("http://a/\r\n12:00:00 Forged line\n");
        client.SetURLRoot("http://b/\u0000cut");
        // A file whose name holds LF, CR and ESC: every message naming it is
        // one log line, the name escaped (the harness reads the log).
        String forged = bean.GetImageParams("file=" + java.net.URLEncoder.encode(
                "x\n   999 dead: Error forged\r\u001b[2J.tif", java.nio.charset.StandardCharsets.UTF_8));
        check(forged.startsWith("<status><value>-1</value><message>Cannot retrieve image parameters because: "),
                "forged name reply " + forged);
    }

    /**
     * Setup fails (a %NAME% value longer than any path): failure replies,
     * escaped, naming the value (from its start: how much of a failure text
     * a reply carries is the failure texts' rule).
     */
    static void failedSetup(String folderValue) {
        Velqor client = new Velqor();
        ImageBean bean = new ImageBean();
        String expected = "<status><value>-1</value><message>Error: "
                + xmlEscaped("The string is too long: " + folderValue.substring(0, 110));
        String reply = client.GetServerInfo(null);
        check(reply.startsWith(expected) && reply.endsWith("</message></status>"),
                "client failure reply: " + reply);
        checkEquals(reply, client.GetServerInfo(null), "client failure reply, again");
        // The server class does not run the setup.
        checkEquals(serverInfo(196), bean.GetServerInfo(null), "server reply");
        bean.SetURLRoot("http://host/");  // fails inside, answers nothing
    }

    static int sum(int[] values) {
        int total = 0;
        for (int i = 0; i < values.length; i++) total += values[i];
        return total;
    }

    static int divide(int a, int b) {
        return a / b;
    }

    static void expectNullPointer(Runnable action, String what) {
        try {
            action.run();
            failures.add(what + ": no NullPointerException");
        } catch (NullPointerException expected) {
            // an ordinary Java exception
        }
    }

    /** Java's own faults stay Java exceptions with Velqor's handlers installed. */
    static void javaFaults() throws Exception {
        checkEquals(serverInfo(196), new ImageBean().GetServerInfo(null), "server reply");
        Object nothing = null;
        expectNullPointer(() -> nothing.hashCode(), "interpreted call on null");
        int[] values = {1, 2, 3};
        long total = 0;
        for (int i = 0; i < 300_000; i++) total += sum(values) + divide(i, 1);
        check(total > 0, "warm-up");
        for (int round = 0; round < 3; round++) {
            expectNullPointer(() -> sum(null), "compiled loop on null, round " + round);
            try {
                divide(1, 0);
                failures.add("no ArithmeticException");
            } catch (ArithmeticException expected) {
                // as usual
            }
        }
        Thread other = new Thread(() -> expectNullPointer(() -> sum(null), "other thread"));
        other.start();
        other.join();
        checkEquals(serverInfo(196), new ImageBean().GetServerInfo(null), "server reply after");
    }

    /**
     * Faults inside natives that hold the fault translator (the test-only
     * library named by velqor.faultnatives), on the loading thread and on
     * other Java threads: each becomes the failure reply (null where the
     * failure reply itself faulted); the JVM and its own exceptions live on.
     */
    static void nativeFaults() throws Exception {
        System.load(System.getProperty("velqor.faultnatives"));
        Runnable calls = () -> {
            String thread = Thread.currentThread().getName();
            for (int round = 0; round < 3; round++) {
                for (int where : new int[] {FaultNatives.IN_BODY, FaultNatives.IN_NOEXCEPT,
                        FaultNatives.IN_DESTRUCTOR, FaultNatives.IN_NEW_REPLY}) {
                    String reply = FaultNatives.Fault(where);
                    check(reply != null && reply.startsWith("<failure>System error c0000005 at address ")
                            && reply.endsWith(": Access violation"),
                            thread + ": fault at " + where + " gave " + reply);
                }
                checkEquals(null, FaultNatives.Fault(FaultNatives.IN_FAILURE_REPLY),
                        thread + ": fault in the failure reply");
                checkEquals("done", FaultNatives.Fault(FaultNatives.NONE), thread + ": no fault");
            }
        };
        calls.run();  // the thread that loaded the library
        List<Thread> others = new ArrayList<>();
        for (int t = 0; t < 4; t++) others.add(new Thread(calls, "java-" + t));
        for (Thread other : others) other.start();
        for (Thread other : others) other.join();
        javaFaults();  // Java's own NullPointerException and ArithmeticException still work
    }

    /** The process ends while other threads are inside natives. */
    static void exitWhileBusy() throws Exception {
        ImageBean bean = new ImageBean();
        Velqor client = new Velqor();
        CountDownLatch running = new CountDownLatch(4);
        for (int t = 0; t < 4; t++) {
            final int id = t;
            Thread worker = new Thread(() -> {
                running.countDown();
                for (long i = 0; ; i++) {
                    if (id % 2 == 0) {
                        bean.GetServerInfo(null);
                        client.GetServerInfo(null);
                    } else {
                        client.SetURLRoot("http://host/" + i + "/");
                    }
                }
            });
            worker.setDaemon(true);
            worker.start();
        }
        running.await();
        Thread.sleep(50);
        System.out.println("PASS");
        System.out.flush();
        System.exit(0);
    }

    /** A client that records the palette entries it is handed. */
    public static class PaletteClient extends Velqor {
        final List<String> entries = new ArrayList<>();

        public void addPaletteColor(String name, int rgb, int opacity, int kind) {
            entries.add(name + "=" + Integer.toHexString(rgb) + "/" + opacity + "/" + kind);
        }
    }

    /** A client whose callback fails at the first plate. */
    public static class FailingClient extends Velqor {
        int calls;

        public void addPaletteColor(String name, int rgb, int opacity, int kind) {
            ++calls;
            throw new IllegalStateException("callback refused " + name);
        }
    }

    /** The palette file holds Red (given as RGB) and Cyan. */
    static void palette() {
        PaletteClient client = new PaletteClient();
        Object lock = new Object();
        check(client.GetColorPalette(1, lock), "palette: answer");
        checkEquals("[Red=ff0000/0/3, Cyan=8fe0/2/3]", client.entries.toString(), "palette, model 1");
        client.entries.clear();
        check(client.GetColorPalette(0, null), "palette without a lock object");
        check(client.entries.size() == 2 && client.entries.get(0).equals("Red=ff0000/0/3"),
                "palette, model 0: " + client.entries);

        // Flags 2: the three values are red, green and blue.
        check(client.SetColorPaletteEntry("Gr\u00fcn", 0, 128, 0, 0, 5, 2), "store a plate");
        check(!client.SetColorPaletteEntry("", 1, 2, 3, 4, 0, 0), "an empty name is refused");
        check(!client.SetColorPaletteEntry(null, 1, 2, 3, 4, 0, 0), "no name is refused");
        check(!client.SetColorPaletteEntry("x".repeat(200), 1, 2, 3, 4, 0, 0), "a long name is refused");
        client.entries.clear();
        check(client.GetColorPalette(1, lock), "palette: answer after the change");
        checkEquals("[Red=ff0000/0/3, Cyan=8fe0/2/3, Gr\u00fcn=8000/5/3]", client.entries.toString(),
                "palette with the new plate");

        check(!new Velqor().GetColorPalette(1, lock), "a client without the callback");
        // The palette did not reach Java whole: the native answers false, and
        // no callback follows the one that threw.
        FailingClient failing = new FailingClient();
        check(!failing.GetColorPalette(1, lock), "a failing callback answers false");
        checkEquals("1", String.valueOf(failing.calls), "callbacks after the one that threw");
        client.entries.clear();
        check(client.GetColorPalette(1, lock), "palette: answer after a failing callback");
        check(client.entries.size() == 3, "palette after a failing callback: " + client.entries);
    }

    /** No palette file: the first load fails, then the palette is empty. */
    static void emptyPalette() {
        PaletteClient client = new PaletteClient();
        check(!client.GetColorPalette(1, new Object()), "first load without a palette file");
        check(client.GetColorPalette(1, new Object()), "empty palette");
        check(client.entries.isEmpty(), "no entries: " + client.entries);
    }

    static String viewFailure(String text) {
        return "<status><value>-1</value><message>Failed to retrieve image settings because: " + text
                + "</message></status>";
    }

    /** View versions beside an image; this system has no file information. */
    static void viewSettings(Path folder) throws Exception {
        ImageBean bean = new ImageBean();
        checkEquals("", bean.GetViewSettings(null), "view settings without a request");
        checkEquals(viewFailure("The view server cannot access the selected file"),
                bean.GetViewSettings("dummy=1"), "view settings without a file");
        Path image = folder.resolve("plate.tif");
        Files.writeString(image, "image");
        Path version = Files.createDirectories(folder.resolve(".view/plate.tif/1"));
        Files.writeString(version.resolve("v.pqx"), "view");
        checkEquals(viewFailure("Failed to get file info from server"),
                bean.GetViewSettings("file=" + image), "view settings of an image with a version");
    }

    /** The file information panel without a display. */
    static void fileInfoHeadless() {
        Velqor client = new Velqor();
        check(client.ShowFileInfoExit(null), "exit without init");
        check(!client.ShowFileInfoPaint(null, "file=x.tif"), "paint before init");
        check(client.ShowFileInfoInit(null), "init loads the panel library");
        check(client.ShowFileInfoInit(null), "init again");
        check(!client.ShowFileInfoPaint(null, "file=x.tif"), "paint without a canvas");
        check(client.ShowFileInfoExit(null), "exit");
        check(!client.ShowFileInfoPaint(null, "file=x.tif"), "paint after exit");
    }

    /**
     * The library in a long folder (the argument): the ini file beside it is
     * read (Annotations=1, HighresPath=images for a relative plate name), the
     * alignment library beside it is seen, and a preview is written through
     * the output driver loaded from it.
     */
    static void longFolder(Path libraryFolder) throws Exception {
        ImageBean bean = new ImageBean();
        checkEquals(serverInfo(197), bean.GetServerInfo(null), "server reply (the ini file is read)");
        Files.createFile(libraryFolder.resolve("tovrin.so"));
        checkEquals(serverInfo(453), bean.GetServerInfo(null), "server reply, alignment library");
        Path images = Files.createDirectories(libraryFolder.resolve("images"));
        writeCmykSet(images);
        String params = bean.GetImageParams("file=job_C.tif");
        check(params != null && params.startsWith("<status><value>0</value>"),
                "image parameters of a plate named relative to HighresPath: " + params);
        byte[] preview = bean.GetPreviewData("file=job_C.tif&px=32&py=16");
        check(preview != null && preview.length > 4 && preview[0] == 0 && (preview[2] & 0xFF) == 0xFF
                && (preview[3] & 0xFF) == 0xD8,
                "a JPEG preview through the driver beside the library: "
                + (preview == null || preview.length < 2 || preview[0] == 0 ? "" :
                   new String(preview, 1, preview.length - 2, java.nio.charset.StandardCharsets.UTF_8)));
    }

    /** Four one-bit TIFF separations job_C.tif ... job_K.tif written by ImageIO. */
    static String writeCmykSet(Path folder) throws Exception {
        String first = null;
        for (String ink : new String[] {"C", "M", "Y", "K"}) {
            BufferedImage image = new BufferedImage(64, 32, BufferedImage.TYPE_BYTE_BINARY);
            Path file = folder.resolve("job_" + ink + ".tif");
            check(ImageIO.write(image, "TIFF", file.toFile()), "ImageIO writes " + file);
            if (first == null) first = file.toString();
        }
        return first;
    }

    /** Under a display: the panel draws into a canvas of a real window. */
    static void fileInfoPaint(Path folder) throws Exception {
        String first = writeCmykSet(folder);
        Velqor client = new Velqor();
        check(client.ShowFileInfoInit(null), "init loads the panel library");
        String request = "file=" + first + "&units=2&resunits=3";
        CountDownLatch painted = new CountDownLatch(1);
        AtomicBoolean answer = new AtomicBoolean();
        Canvas canvas = new Canvas() {
            @Override
            public void paint(Graphics g) {
                answer.set(client.ShowFileInfoPaint(this, request));
                painted.countDown();
            }
        };
        Frame frame = new Frame("Velqor file information");
        frame.add(canvas);
        frame.setSize(320, 160);
        frame.setLocation(20, 20);
        frame.setVisible(true);
        check(painted.await(30, TimeUnit.SECONDS), "the canvas was painted");
        check(answer.get(), "paint answers true");
        Thread.sleep(1000);
        java.awt.Point at = canvas.getLocationOnScreen();
        // The screen as another program sees it.
        Path shot = folder.resolve("panel.png");
        Process grab = new ProcessBuilder("import", "-window", "root", shot.toString())
                .redirectErrorStream(true).start();
        check(grab.waitFor(30, TimeUnit.SECONDS) && grab.exitValue() == 0, "screenshot taken");
        BufferedImage screen = ImageIO.read(shot.toFile());
        int[] expected = {0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000000};
        for (int row = 0; row < 4; row++) {
            int rgb = screen.getRGB(at.x + 12, at.y + row * 24 + 12) & 0xFFFFFF;
            check(rgb == expected[row], "swatch " + row + ": " + Integer.toHexString(rgb));
        }
        int background = screen.getRGB(at.x + 200, at.y + 130) & 0xFFFFFF;
        check(background == 0xF0F0F0, "panel background " + Integer.toHexString(background));
        frame.dispose();
        check(client.ShowFileInfoExit(null), "exit");
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "serverinfo": serverInfo(Path.of(args[1])); break;
            case "longfolder": longFolder(Path.of(args[1])); break;
            case "failedsetup": failedSetup(System.getenv("VQ_FOLDER")); break;
            case "javafaults": javaFaults(); break;
            case "exitwhilebusy": exitWhileBusy(); break;
            case "palette": palette(); break;
            case "fileinfoheadless": fileInfoHeadless(); break;
            case "fileinfopaint": fileInfoPaint(Path.of(args[1])); break;
            case "emptypalette": emptyPalette(); break;
            case "viewsettings": viewSettings(Path.of(args[1])); break;
            case "nativefaults": nativeFaults(); break;
            default:
                if (!RoadScenarios.run(args[0], Path.of(args[1]))) failures.add("unknown scenario " + args[0]);
        }
        for (String failure : failures) System.out.println("FAIL " + failure);
        if (!failures.isEmpty()) System.exit(1);
        System.out.println("PASS");
    }
}
