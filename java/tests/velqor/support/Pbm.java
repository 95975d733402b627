package velqor.support;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.function.IntBinaryOperator;

/** Raw netpbm bitmaps (P4) written from a function of x and y; stateless. */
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
}
