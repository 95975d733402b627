package velqor.load;

import java.awt.image.BufferedImage;
import java.nio.file.Path;
import java.util.Arrays;
import javax.imageio.ImageIO;

/** How two pictures differ, in words for a failure report. Stateless. */
final class Pictures {
    private Pictures() {}

    /**
     * Two preview files, decoded by Java's ImageIO; size holds the output
     * column and row of the image's right and bottom edges at 2 and 3.
     */
    static String difference(Path a, Path b, int[] size) {
        try {
            BufferedImage x = ImageIO.read(a.toFile()), y = ImageIO.read(b.toFile());
            if (x == null || y == null) return "not decodable";
            if (x.getWidth() != y.getWidth() || x.getHeight() != y.getHeight())
                return "sizes " + x.getWidth() + "x" + x.getHeight() + " and " + y.getWidth() + "x" + y.getHeight();
            int w = x.getWidth(), h = x.getHeight();
            int[] p = x.getRGB(0, 0, w, h, null, 0, w), q = y.getRGB(0, 0, w, h, null, 0, w);
            return count(p, q, 0, w, h, size, 16) + ", fast read " + whiteShare(p) + "% white";
        } catch (Exception e) {
            return String.valueOf(e);
        }
    }

    /** Two pixel arrays with their six-int headers. */
    static String difference(int[] a, int[] b, int[] size) {
        if (a.length != b.length) return "lengths " + a.length + " and " + b.length;
        return count(a, b, 6, a[2], a[3], size, 1);
    }

    static String describe(int[] data) {
        return Arrays.toString(Arrays.copyOf(data, Math.min(6, data.length))) + " (" + data.length + " ints)";
    }

    /**
     * Counts differing pixels. The words start with whether every difference
     * lies at the image's right or bottom edge (within slack pixels: the
     * edge's output pixel may be the one past it when the image ends on a
     * pixel boundary, and a JPEG spreads a difference over its 8 x 8 blocks).
     */
    private static String count(int[] p, int[] q, int from, int w, int h, int[] size, int slack) {
        int differ = 0, max = 0, firstRow = -1, lastRow = -1;
        boolean edge = true;
        for (int i = from; i < p.length; ++i) {
            int d = 0;
            for (int shift = 0; shift <= 16; shift += 8)
                d = Math.max(d, Math.abs(((p[i] >> shift) & 0xFF) - ((q[i] >> shift) & 0xFF)));
            if (d != 0) {
                ++differ;
                max = Math.max(max, d);
                int row = w == 0 ? 0 : (i - from) / w, column = w == 0 ? 0 : (i - from) % w;
                if (Math.abs(row - size[3]) > slack && Math.abs(column - size[2]) > slack) edge = false;
                if (firstRow < 0) firstRow = row;
                lastRow = row;
            }
        }
        return (edge ? "differs from the high-quality read at the image's edge only ("
                        : "differs from the high-quality read inside the image (")
                + differ + " of " + (long) w * h + " pixels differ, by up to " + max + ", rows " + firstRow + " to "
                + lastRow + "; edges at column " + size[2] + ", row " + size[3] + ")";
    }

    private static long whiteShare(int[] p) {
        long white = 0;
        for (int v : p)
            if ((v & 0xFFFFFF) == 0xFFFFFF) ++white;
        return p.length == 0 ? 0 : white * 100 / p.length;
    }
}
