// build/example/Calls.java (the build writes it there from java/example):
// the calls of the README's "Calling it from Java", each reply printed.
// Run from build/example with the sample plate, and for the alignment a main
// and a second plate (the README makes two with netpbm):
//   ... Calls sample-plate.tif noise.tif noise-shifted.tif
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import com.qelographics.dorvane.client.Velqor;
import qz.imagebean.session.ImageBean;

public class Calls {
    static String encode(String text) {
        return URLEncoder.encode(text, StandardCharsets.UTF_8);
    }

    /** The URL in a GetPreviewURL reply (XML entities undone). */
    static String url(String reply) {
        String file = reply.substring(reply.indexOf("<file>") + 6, reply.indexOf("</file>"));
        return file.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">")
                .replace("&amp;", "&");
    }

    public static void main(String[] args) {
        ImageBean server = new ImageBean();
        String file = "file=" + encode(args[0]);

        // Measurements: GetImageInfo with opmask 1 (dots), 0 (screen), 2 (ZRL export).
        System.out.println("Dots, whole plate: " + server.GetImageInfo(file + "&opmask=1"));
        System.out.println("Dots, area: "
                + server.GetImageInfo(file + "&opmask=1&x1=10&y1=10&x2=30&y2=20"));
        System.out.println("Screen: "
                + server.GetImageInfo(file + "&opmask=0&x1=40&y1=40&x2=60&y2=60"));
        System.out.println("ZRL export: "
                + server.GetImageInfo(file + "&opmask=2&save=export.zrl&x1=0&y1=0&x2=20&y2=10"));
        // The alignment: GetImageInfo with opmask 3, the second plate as "diff".
        if (args.length >= 3) {
            System.out.println("Alignment: " + server.GetImageInfo("file=" + encode(args[1])
                    + "&diff=" + encode(args[2]) + "&opmask=3&x1=30&y1=30&x2=50&y2=50"));
        } else {
            System.out.println("Alignment: not made (name a main and a second plate after "
                    + args[0] + ")");
        }

        // A preview of 20 x 10 mm at 10 dots per millimetre (200 x 100 pixels).
        String area = file + "&x1=20&y1=30&x2=40&y2=40&res=10";
        String preview = server.GetPreviewURL(area);
        System.out.println("Preview: " + preview);
        if (preview.contains("<quality>")) {
            String coarse = preview;
            preview = server.GetPreviewURL(area + "&hq=1");
            System.out.println("Preview hq=1: " + preview);
            server.DeletePreviewImage("url=" + encode(url(coarse)));
        }
        String previewUrl = "url=" + encode(url(preview));
        String text = server.GetPreviewFileData(previewUrl);
        System.out.println("GetPreviewFileData: "
                + (text == null ? "null" : text.length() + " characters"));
        System.out.println("DeletePreviewImage: " + server.DeletePreviewImage(previewUrl));
        System.out.println("DeletePreviewImage again: " + server.DeletePreviewImage(previewUrl));

        // The same area as the preview file's bytes: [0, quality, file bytes...]
        // (byte 1 holds the quality's low 8 bits: read it unsigned).
        byte[] bytes = server.GetPreviewData(area + "&hq=1");
        System.out.printf("GetPreviewData (server): %d bytes, status %d, quality %d, then %02x %02x%n",
                bytes.length, bytes[0], bytes[1] & 0xFF, bytes[2] & 0xFF, bytes[3] & 0xFF);
        System.out.println("CloseFile (server): " + server.CloseFile(file));

        // The desktop client's class: pixels in an int array after a six-int header.
        Velqor client = new Velqor();
        System.out.println("GetImageParams (client): " + client.GetImageParams(file, 0));
        int[] pixels = client.GetPreviewData(area + "&hq=1");
        System.out.printf("GetPreviewData (client): %d ints, header %d %d %d %d %d %d, pixel 0 %06x%n",
                pixels.length, pixels[0], pixels[1], pixels[2], pixels[3], pixels[4], pixels[5],
                pixels.length > 6 ? pixels[6] & 0xFFFFFF : 0);
        System.out.println("CloseFile (client): " + client.CloseFile(null));
    }
}
