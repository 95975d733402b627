package qz.imagebean.session;

/**
 * The application server's view of libVelqor.so: the native methods the
 * server calls. Loading the class loads the library, which runs its one-time
 * setup. Run on its own, it prints the server description.
 */
public class ImageBean {
    static {
        System.loadLibrary("Velqor");
    }

    /** The server description: version, build and feature flags, as XML. */
    public native String GetServerInfo(String argument);

    /** Sets the URL root of preview files. */
    public native void SetURLRoot(String root);

    public native String GetImageParams(String request);

    public native int GetCount(String query);

    public native String GetFileData(String path);

    public native String PutFileData(String path, String data);

    public native int GetVelqor(String folder, String pattern, Object lock);

    public native String GetViewSettings(String request);

    public native String GetPreviewURL(String request);

    public native byte[] GetPreviewData(String request);

    public native String GetImageInfo(String request);

    public native String CloseFile(String request);

    public native String DeletePreviewImage(String request);

    public native String GetAnnotationFile(String request);

    public native String GetPreviewFileData(String request);

    /**
     * Without arguments prints the server description. Given an image file
     * (and optionally the preview's size in pixels, default 1000), asks as a
     * viewer does: the image parameters, a fast preview of the whole image,
     * and, when that reply's quality is not 0 (its lines came from a level
     * that many times coarser than asked, because the finer one was not read
     * yet), the same preview again with hq=1, which waits for the lines at
     * the asked resolution. Prints every reply, then the one it shows on a
     * line "Shown (...): reply".
     */
    public static void main(String[] args) {
        ImageBean bean = new ImageBean();
        if (args.length == 0) {
            System.out.println(bean.GetServerInfo(null));
            return;
        }
        String file = java.net.URLEncoder.encode(args[0], java.nio.charset.StandardCharsets.UTF_8);
        String size = args.length > 1 ? args[1] : "1000";
        System.out.println("GetImageParams: " + bean.GetImageParams("file=" + file));
        String request = "file=" + file + "&px=" + size + "&py=" + size;
        String fast = bean.GetPreviewURL(request);
        System.out.println("GetPreviewURL: " + fast);
        if (!fast.startsWith("<status><value>0</value>")) {
            System.out.println("Shown (no preview: the request failed): " + fast);
            return;
        }
        int quality = quality(fast);
        if (quality == 0) {
            System.out.println("Shown (the fast preview, quality 0: at the asked resolution): " + fast);
            return;
        }
        String high = bean.GetPreviewURL(request + "&hq=1");
        System.out.println("GetPreviewURL hq=1: " + high);
        int highQuality = quality(high);
        System.out.println("Shown (the hq=1 preview, quality " + highQuality
                + (highQuality == 0 ? ": at the asked resolution" : ": the read ran out of time")
                + "; the fast one was quality " + quality + "): " + high);
    }

    /** The reply's <quality> (0 when it has none). */
    private static int quality(String reply) {
        int start = reply.indexOf("<quality>");
        int end = reply.indexOf("</quality>");
        if (start < 0 || end < start) return 0;
        return Integer.parseInt(reply.substring(start + "<quality>".length(), end));
    }
}
