package velqor.load;

import velqor.support.Pbm;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;
import java.util.function.IntBinaryOperator;

/**
 * The plates of a load run, made by tools nobody here wrote (ghostscript,
 * netpbm, ImageMagick, libtiff's tiffcp and tiff2ps; a DCS master is only
 * header comments naming tiff2ps plates), each with the ink of
 * its separations as those tools drew or decoded it. Built once, before the
 * load starts; read-only afterwards.
 */
final class Plates {
    /** One image set as a request names it, and what is known of its pixels. */
    static final class Plate {
        final String name;
        final Path file;
        /** The ink of each separation, in the order the files are named. */
        final List<Path> separations = new ArrayList<>();
        final List<Ink> inks = new ArrayList<>();
        /** Bilevel single files can be exported to ZRL. */
        boolean bilevel;
        // From the warm-up GetImageParams: resolution (dots/mm), size (mm),
        // channel order and the full replies of both classes.
        double resX;
        double resY;
        double sizeX;
        double sizeY;
        int[] channelInk;
        String beanParams;
        String clientParams;

        Plate(String name, Path file) {
            this.name = name;
            this.file = file;
        }

        Plate ink(Path separation, Ink ink) {
            separations.add(separation);
            inks.add(ink);
            return this;
        }

        String request() {
            return "file=" + file;
        }
    }

    final List<Plate> all = new ArrayList<>();
    Plate alignMain;
    Plate alignSecond;
    Plate screen;

    static void tool(Path folder, String... command) throws Exception {
        Process p = new ProcessBuilder(command).directory(folder.toFile()).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(300, TimeUnit.SECONDS) || p.exitValue() != 0)
            throw new IllegalStateException(String.join(" ", command) + " failed: " + output);
    }

    static void shell(Path folder, String command) throws Exception {
        tool(folder, "sh", "-c", command);
    }

    static Path pbm(Path folder, String name, int w, int h, IntBinaryOperator ink) throws Exception {
        return Pbm.write(folder, name, w, h, ink);
    }

    static Path pgm(Path folder, String name, int w, int h, IntBinaryOperator grey) throws Exception {
        byte[] data = new byte[w * h];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) data[y * w + x] = (byte) grey.applyAsInt(x, y);
        Path file = folder.resolve(name + ".pgm");
        Files.write(file, concat(("P5\n" + w + " " + h + "\n255\n").getBytes(StandardCharsets.US_ASCII), data));
        return file;
    }

    static byte[] concat(byte[] a, byte[] b) {
        byte[] c = new byte[a.length + b.length];
        System.arraycopy(a, 0, c, 0, a.length);
        System.arraycopy(b, 0, c, a.length, b.length);
        return c;
    }

    // Noise with structure, so that correlation has one clear peak.
    static IntBinaryOperator noise(int dx, int dy) {
        return (x, y) -> {
            int u = x - dx, v = y - dy;
            int h = (u * 73856093) ^ (v * 19349663) ^ ((u / 9) * 83492791) ^ ((v / 7) * 2654435);
            return ((h >>> 7) % 7) < 2 ? 1 : 0;
        };
    }

    /** The shift of the second alignment plate, in pixels at 10 dots/mm. */
    static final int SHIFT_X = 12;
    static final int SHIFT_Y = -7;

    static Plates make(Path images) throws Exception {
        Plates plates = new Plates();
        Path src = Files.createDirectories(images.resolve("sources"));

        // Ghostscript: a 150 lpi screened tint at 2400 dpi, Group 4, decoded
        // back to PBM by netpbm's tifftopnm for the expected dots.
        Path ps = src.resolve("screen.ps");
        Files.writeString(ps, "%!PS\n<< /PageSize [72 72] >> setpagedevice\n"
                + "150 0 {dup mul exch dup mul add 1 exch sub} setscreen\n"
                + "0.6 setgray 0 0 72 72 rectfill 0 setgray 0 62 10 10 rectfill showpage\n");
        Path gs = images.resolve("gs_g4.tif");
        tool(images, "gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r2400",
                "-sOutputFile=" + gs, ps.toString());
        shell(images, "tifftopnm " + gs + " > " + src.resolve("gs_g4.pbm") + " 2>/dev/null");
        Plate gsPlate = new Plate("gs_g4", gs).ink(gs, Ink.read(src.resolve("gs_g4.pbm")));
        gsPlate.bilevel = true;
        plates.all.add(gsPlate);
        plates.screen = new Plate("gs_screen", gs);

        // netpbm: a dithered ramp at 2400 dpi, Group 4 by pnmtotiff (strips),
        // and the same stored as one strip by tiffcp.
        Path ramp = src.resolve("ramp.pbm");
        shell(images, "pgmramp -diag 3000 2000 | pamditherbw -cluster4 | pamtopnm > " + ramp);
        Ink rampInk = Ink.read(ramp);
        Path netpbm = images.resolve("netpbm_g4.tif");
        shell(images, "pnmtotiff -g4 -rowsperstrip 64 -xresolution 2400 -yresolution 2400 -resolutionunit inch < "
                + ramp + " > " + netpbm);
        Plate netpbmPlate = new Plate("netpbm_g4", netpbm).ink(netpbm, rampInk);
        netpbmPlate.bilevel = true;
        plates.all.add(netpbmPlate);
        Path strip = images.resolve("strip_g4.tif");
        tool(images, "tiffcp", "-c", "g4", "-r", "2000", netpbm.toString(), strip.toString());
        Plate stripPlate = new Plate("strip_g4", strip).ink(strip, rampInk);
        stripPlate.bilevel = true;
        plates.all.add(stripPlate);

        // ImageMagick: 8-bit LZW contone, 432-line strips with the
        // horizontal predictor, and libtiff's tiled copy of it.
        Path grey = pgm(src, "contone", 2400, 2400, (x, y) -> ((x / 3) ^ (y / 5)) & 0xFF ^ ((x * y) >> 11) & 0x3F);
        Ink greyInk = Ink.read(grey);
        Path lzw = images.resolve("im_lzw8.tif");
        tool(images, "convert", grey.toString(), "-units", "PixelsPerInch", "-density", "1200", "-compress", "LZW",
                "-define", "tiff:rows-per-strip=432", "-define", "tiff:predictor=2", lzw.toString());
        plates.all.add(new Plate("im_lzw8", lzw).ink(lzw, greyInk));
        Path tiles = images.resolve("tiled_lzw8.tif");
        tool(images, "tiffcp", "-c", "lzw:2", "-t", "-w", "256", "-l", "256", lzw.toString(), tiles.toString());
        plates.all.add(new Plate("tiled_lzw8", tiles).ink(tiles, greyInk));

        // A CMYK separation set, one 8-bit LZW file per ink (ImageMagick).
        String[] inks = {"C", "M", "Y", "K"};
        Plate set = null;
        for (int i = 0; i < 4; ++i) {
            final int k = i;
            Path sep = pgm(src, "job_" + inks[i], 1200, 900,
                    (x, y) -> 255 - ((x / (8 + k) + y / (5 + 2 * k)) * (37 + 40 * k) & 0xFF));
            Path tif = images.resolve("job_" + inks[i] + ".tif");
            tool(images, "convert", sep.toString(), "-units", "PixelsPerInch", "-density", "300", "-compress", "LZW",
                    tif.toString());
            if (set == null) set = new Plate("cmyk_set", tif);
            set.ink(tif, Ink.read(sep));
        }
        plates.all.add(set);

        // Alignment pair: noise and the same noise moved (ImageMagick G4).
        Path main = pbm(src, "align_main", 600, 600, noise(0, 0));
        Path moved = pbm(src, "align_second", 600, 600, noise(SHIFT_X, SHIFT_Y));
        Path mainTif = images.resolve("align_main.tif");
        Path movedTif = images.resolve("align_second.tif");
        for (Path[] pair : new Path[][] {{main, mainTif}, {moved, movedTif}})
            tool(images, "convert", pair[0].toString(), "-units", "PixelsPerCentimeter", "-density", "100",
                    "-compress", "Group4", pair[1].toString());
        plates.alignMain = new Plate("align_main", mainTif).ink(mainTif, Ink.read(main));
        plates.alignMain.bilevel = true;
        plates.alignSecond = new Plate("align_second", movedTif).ink(movedTif, Ink.read(moved));
        plates.alignSecond.bilevel = true;
        plates.all.add(plates.alignMain);
        plates.all.add(plates.alignSecond);

        // EPS by libtiff's tiff2ps from a bilevel plate.
        Path epsSource = pbm(src, "eps", 1600, 1200,
                (x, y) -> ((x / 40 + y / 30) % 3 == 0) || ((x * 7 + y * 3) % 11 == 0) ? 1 : 0);
        Path epsTif = src.resolve("eps.tif");
        tool(images, "convert", epsSource.toString(), "-units", "PixelsPerInch", "-density", "600", "-compress",
                "Group4", epsTif.toString());
        Path eps = images.resolve("tiff2ps.eps");
        shell(images, "tiff2ps -e " + epsTif + " > " + eps);
        Plate epsPlate = new Plate("tiff2ps_eps", eps).ink(eps, Ink.read(epsSource));
        plates.all.add(epsPlate);

        // A DCS 1 set: a master naming four plate files, each a tiff2ps EPS
        // of its own pattern (channels in the master's order C, M, Y, K).
        String[] colours = {"Cyan", "Magenta", "Yellow", "Black"};
        StringBuilder master = new StringBuilder("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: load run\n%%Title: dcs\n"
                + "%%CreationDate: today\n%%BoundingBox: 0 0 96 72\n%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n"
                + "%%DocumentProcessColors: Cyan Magenta Yellow Black\n");
        Path dcs = images.resolve("dcs.eps");
        Plate dcsPlate = new Plate("dcs_set", dcs);
        for (int i = 0; i < 4; ++i) {
            final int k = i;
            Path bits = pbm(src, "dcs_" + i, 800, 600,
                    (x, y) -> ((x / (5 + 3 * k) + y / (7 + k)) % (2 + k) == 0) || ((x * (3 + k) + y) % 13 == k) ? 1 : 0);
            Path tif = src.resolve("dcs_" + i + ".tif");
            tool(images, "convert", bits.toString(), "-units", "PixelsPerInch", "-density", "600", "-compress",
                    "Group4", tif.toString());
            String name = "dcs." + colours[i].charAt(0);
            shell(images, "tiff2ps -e " + tif + " > " + images.resolve(name));
            master.append("%%").append(colours[i]).append("Plate: ").append(name).append("\n");
            dcsPlate.ink(images.resolve(name), Ink.read(bits));
        }
        Files.writeString(dcs, master.append("%%EndComments\n%%EOF\n").toString());
        plates.all.add(dcsPlate);

        Files.createDirectories(images.resolve("out"));
        return plates;
    }

    static String mm(double value) {
        return String.format(Locale.ROOT, "%.12f", value);
    }
}
