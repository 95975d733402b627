package velqor.load;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;

/** How two pictures differ, in words for a failure report. Stateless. */
final class Pictures {
    private Pictures() {}

    /**
     * Two preview files, decoded by netpbm (jpegtopnm, pngtopnm: the JDK's own
     * decoder trips -Xcheck:jni); size holds the output column and row of the
     * image's right and bottom edges at 2 and 3.
     */
    static String difference(Path a, Path b, int[] size) {
        try {
            int[][] x = decode(a), y = decode(b);
            if (x[0][0] != y[0][0] || x[0][1] != y[0][1])
                return "sizes " + x[0][0] + "x" + x[0][1] + " and " + y[0][0] + "x" + y[0][1];
            // A JPEG spreads a difference of one or two levels over its block
            // and may round it to a quantisation step: its pictures match when
            // they differ by at most the contone tolerance on average.
            boolean jpeg = a.toString().endsWith(".jpg");
            if (jpeg && meanDifference(x[1], y[1]) <= CONTONE_TOLERANCE) return SAME;
            return count(x[1], y[1], 0, x[0][0], x[0][1], size, jpeg ? 16 : 1) + ", fast read "
                    + whiteShare(x[1]) + "% white";
        } catch (Exception e) {
            return String.valueOf(e);
        }
    }

    /** {{width, height}, RGB pixels} of a JPEG or PNG file. */
    private static int[][] decode(Path file) throws Exception {
        String tool = file.toString().endsWith(".png") ? "pngtopnm" : "jpegtopnm";
        Process p = new ProcessBuilder(tool, file.toString()).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        byte[] data = p.getInputStream().readAllBytes();
        p.waitFor();
        String[] header = new String(data, 0, Math.min(data.length, 64), StandardCharsets.US_ASCII).split("\\s+", 5);
        int depth = header[0].equals("P6") ? 3 : header[0].equals("P5") ? 1 : 0;
        if (depth == 0 || !header[3].equals("255")) throw new IllegalStateException(tool + ": not 8-bit P5 or P6");
        int w = Integer.parseInt(header[1]), h = Integer.parseInt(header[2]);
        int at = data.length - depth * w * h;
        int[] pixels = new int[w * h];
        for (int i = 0; i < pixels.length; ++i, at += depth) {
            int r = data[at] & 0xFF, g = data[at + depth / 2] & 0xFF, b = data[at + depth - 1] & 0xFF;
            pixels[i] = r << 16 | g << 8 | b;
        }
        return new int[][] {{w, h}, pixels};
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
     * Levels by which a fast read may differ from a high-quality one: the
     * fast read takes an 8-bit contone area from a coarser level of the tile
     * pyramid, each of whose pixels is the truncated average of four below
     * it, where the high-quality read averages the full-resolution box once.
     */
    static final int CONTONE_TOLERANCE = 2;

    /** The words for two pictures that match within the tolerance. */
    static final String SAME = "the same within the contone tolerance";

    /** The mean of the largest channel difference over all pixels. */
    private static double meanDifference(int[] p, int[] q) {
        long sum = 0;
        for (int i = 0; i < p.length; ++i) sum += channelDifference(p[i], q[i]);
        return p.length == 0 ? 0 : (double) sum / p.length;
    }

    private static int channelDifference(int p, int q) {
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            d = Math.max(d, Math.abs(((p >> shift) & 0xFF) - ((q >> shift) & 0xFF)));
        return d;
    }

    /** How a difference confined to the image's right or bottom edge begins. */
    static final String EDGE_ONLY = "differs from the high-quality read at the image's edge only";

    /**
     * Whether i lies within one pixel of edge, widened to whole blocks and a
     * margin (JPEG: 16-pixel blocks of subsampled colour, and one pixel more
     * that the decoder's smoothing of the colour reaches).
     */
    private static boolean near(int i, int edge, int block) {
        int margin = block > 1 ? 1 : 0;
        return i >= Math.floorDiv(edge - 1, block) * block - margin
                && i < (Math.floorDiv(edge + 1, block) + 1) * block + margin;
    }

    /**
     * Counts differing pixels. The words start with whether every difference
     * lies in the output row or column that holds the image's right or bottom
     * edge, or the one before or after it (the image may end on a pixel
     * boundary; a JPEG spreads a difference over its block).
     */
    private static String count(int[] p, int[] q, int from, int w, int h, int[] size, int block) {
        int differ = 0, max = 0, firstRow = -1, lastRow = -1;
        boolean edge = true;
        for (int i = from; i < p.length; ++i) {
            int d = channelDifference(p[i], q[i]);
            if (d > CONTONE_TOLERANCE) {
                ++differ;
                max = Math.max(max, d);
                int row = w == 0 ? 0 : (i - from) / w, column = w == 0 ? 0 : (i - from) % w;
                if (!near(row, size[3], block) && !near(column, size[2], block)) edge = false;
                if (firstRow < 0) firstRow = row;
                lastRow = row;
            }
        }
        if (differ == 0) return SAME;
        return (edge ? EDGE_ONLY + " ("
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
