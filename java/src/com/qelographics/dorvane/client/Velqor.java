package com.qelographics.dorvane.client;

/**
 * The desktop client's view of libVelqor.so: the native methods the client
 * calls. Loading the class loads the library, which runs its one-time setup.
 */
public class Velqor {
    static {
        System.loadLibrary("Velqor");
    }

    /** The server description: version, build and feature flags, as XML. */
    public native String GetServerInfo(String argument);

    /** Sets the URL root of preview files. */
    public native void SetURLRoot(String root);

    public native String GetSettings(String request);

    public native String SetSettings(String request, String value);

    public native String GetImageParams(String request, int value);

    public native boolean GetColorPalette(int colorModel, Object lock);

    public native boolean SetColorPaletteEntry(String name, int c, int m, int y, int k,
                                               int opacity, int flags);

    public native boolean ShowFileInfoInit(Object ignored);

    public native boolean ShowFileInfoExit(Object ignored);

    public native boolean ShowFileInfoPaint(Object canvas, String request);

    public native String GetPreviewURL(String request);

    public native int[] GetPreviewData(String request);

    public native String GetImageInfo(String request);

    public native String CloseFile(String ignored);

    public native String DeletePreviewImage(String request);

    public native String GetAnnotationFile(String request);

    public native String CancelPreviewImage(String request);
}
