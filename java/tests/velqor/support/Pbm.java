package velqor.support;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.function.IntBinaryOperator;

/** Raw netpbm bitmaps (P4) written from a function of x and y, or read back; stateless. */
public final class Pbm {
    private Pbm() {}

    /** folder/name.pbm of w x h pixels; ink(x, y) != 0 marks ink. */
    public static Path write(Path folder, String name, int w, int h, IntBinaryOperator ink) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(("P4\n" + w + " " + h + "\n").getBytes(StandardCharsets.US_ASCII));
        int stride = (w + 7) / 8;
        for (int y = 0; y < h; ++y) {
            byte[] line = new byte[stride];
            for (int x = 0; x < w; ++x)
                if (ink.applyAsInt(x, y) != 0) line[x / 8] |= (byte) (0x80 >> (x % 8));
            out.write(line);
        }
        Path file = folder.resolve(name + ".pbm");
        Files.write(file, out.toByteArray());
        return file;
    }

    /** A raw bitmap (P4) as a tool wrote it: 1 = black = ink. */
    public static final class Bitmap {
        public final int width, height;
        private final int stride;
        private final byte[] bits;
        private final int start;

        Bitmap(int width, int height, byte[] bits, int start) {
            this.width = width;
            this.height = height;
            this.stride = (width + 7) / 8;
            this.bits = bits;
            this.start = start;
        }

        /** Set pixels of x0 <= x < x1, y0 <= y < y1; pixels outside the bitmap count none. */
        public long ink(int x0, int y0, int x1, int y1) {
            long n = 0;
            for (int y = Math.max(y0, 0); y < Math.min(y1, height); ++y)
                for (int x = Math.max(x0, 0); x < Math.min(x1, width); ++x)
                    n += (bits[start + y * stride + x / 8] >> (7 - x % 8)) & 1;
            return n;
        }
    }

    /** Reads a raw PBM (P4); IllegalArgumentException when it is not one. */
    public static Bitmap read(Path file) throws Exception {
        byte[] data = Files.readAllBytes(file);
        int[] pos = {0};
        String magic = token(data, pos);
        int width = Integer.parseInt(token(data, pos));
        int height = Integer.parseInt(token(data, pos));
        int start = pos[0] + 1;  // one white-space character before the bits
        if (!magic.equals("P4") || width <= 0 || height <= 0
                || data.length < start + (long) (width + 7) / 8 * height)
            throw new IllegalArgumentException(file + " is not a raw PBM");
        return new Bitmap(width, height, data, start);
    }

    private static String token(byte[] data, int[] pos) {
        int i = pos[0];
        for (;;) {
            while (i < data.length && Character.isWhitespace(data[i])) ++i;
            if (i < data.length && data[i] == '#') {
                while (i < data.length && data[i] != '\n') ++i;
                continue;
            }
            break;
        }
        int begin = i;
        while (i < data.length && !Character.isWhitespace(data[i])) ++i;
        pos[0] = i;
        return new String(data, begin, i - begin, StandardCharsets.US_ASCII);
    }
}
