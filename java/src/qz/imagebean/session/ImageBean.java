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
     * (and optionally the preview's size in pixels, default 1000), prints the
     * image parameters and the reply of a preview of the whole image.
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
        System.out.println("GetPreviewURL: "
                + bean.GetPreviewURL("file=" + file + "&px=" + size + "&py=" + size));
    }
}
