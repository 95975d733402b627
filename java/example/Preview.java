// build/example/Preview.java (the build writes it there from java/example):
// the image parameters of a file, then a preview of the whole image fitted
// into 1000 x 1000 pixels, asked again with hq=1 when the fast reply came
// from a coarser level.
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import qz.imagebean.session.ImageBean;

public class Preview {
    public static void main(String[] args) {
        ImageBean bean = new ImageBean();  // loads libVelqor.so, which reads Velqor.INI
        String file = URLEncoder.encode(args[0], StandardCharsets.UTF_8);
        System.out.println(bean.GetImageParams("file=" + file));
        String request = "file=" + file + "&px=1000&py=1000";
        String reply = bean.GetPreviewURL(request);
        if (reply.contains("<quality>")) reply = bean.GetPreviewURL(request + "&hq=1");
        System.out.println(reply);
    }
}
