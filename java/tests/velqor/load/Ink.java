package velqor.load;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The ink of one separation as a table of sums, read from a PBM (1 = ink)
 * or PGM (0 = full ink) file that an outside tool wrote or decoded, so that
 * the ink of any rectangle is four look-ups. Immutable; any thread may read.
 */
final class Ink {
    final int width;
    final int height;
    /** 1 for bilevel plates, 255 for contone ones: the ink of one full pixel. */
    final int full;
    // sums[(y * (width + 1)) + x]: the ink above and left of (x, y).
    private final int[] sums;

    private Ink(int width, int height, int full) {
        if ((long) width * height * full >= Integer.MAX_VALUE)
            throw new IllegalArgumentException("plate too large for int sums: " + width + "x" + height);
        this.width = width;
        this.height = height;
        this.full = full;
        this.sums = new int[(width + 1) * (height + 1)];
    }

    /** The ink of the pixels [x0, x1) x [y0, y1), clipped to the plate. */
    long count(int x0, int y0, int x1, int y1) {
        x0 = Math.max(0, Math.min(width, x0));
        x1 = Math.max(0, Math.min(width, x1));
        y0 = Math.max(0, Math.min(height, y0));
        y1 = Math.max(0, Math.min(height, y1));
        if (x0 >= x1 || y0 >= y1) return 0;
        int w = width + 1;
        return (long) sums[y1 * w + x1] - sums[y0 * w + x1] - sums[y1 * w + x0] + sums[y0 * w + x0];
    }

    /** Reads a binary PBM (P4) or 8-bit PGM (P5). */
    static Ink read(Path file) throws IOException {
        byte[] data = Files.readAllBytes(file);
        int[] at = {0};
        String magic = token(data, at);
        int w = Integer.parseInt(token(data, at));
        int h = Integer.parseInt(token(data, at));
        boolean bilevel = magic.equals("P4");
        if (!bilevel && !magic.equals("P5")) throw new IOException(file + ": not P4 or P5 but " + magic);
        if (!bilevel && !token(data, at).equals("255")) throw new IOException(file + ": not 8-bit");
        int pos = at[0] + 1; // one white space after the header
        Ink ink = new Ink(w, h, bilevel ? 1 : 255);
        int stride = bilevel ? (w + 7) / 8 : w;
        if (data.length < pos + (long) stride * h) throw new IOException(file + ": short");
        int row = w + 1;
        for (int y = 0; y < h; ++y) {
            int line = 0;
            int base = pos + y * stride;
            for (int x = 0; x < w; ++x) {
                int v = bilevel ? (data[base + x / 8] >> (7 - x % 8)) & 1 : 255 - (data[base + x] & 0xFF);
                line += v;
                ink.sums[(y + 1) * row + x + 1] = ink.sums[y * row + x + 1] + line;
            }
        }
        return ink;
    }

    private static String token(byte[] data, int[] at) {
        int i = at[0];
        while (true) {
            while (Character.isWhitespace(data[i])) ++i;
            if (data[i] != '#') break;
            while (data[i] != '\n') ++i;
        }
        int start = i;
        while (!Character.isWhitespace(data[i])) ++i;
        at[0] = i;
        return new String(data, start, i - start, StandardCharsets.US_ASCII);
    }
}
