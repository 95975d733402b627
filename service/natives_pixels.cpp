// The client's GetPreviewData (an area as 32-bit pixels, see pixel_array.h)
// and the flat export makeJPEG (a whole file fitted into a pixel box, written
// as a JPEG or PNG file for callers outside Java).
#include <string>
#include <vector>

#include "foundation/fault_translator.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/render/image_reader.h"
#include "platform/export.h"
#include "service/jni_support.h"
#include "service/pixel_array.h"
#include "service/preview_file.h"
#include "service/request/image_request.h"
#include "service/request/mirror_mode.h"
#include "service/velqor_globals.h"

namespace {

PREVIEW_CONTEXT Context() {
  PREVIEW_CONTEXT context;
  context.pool = &VelqorImagePool();
  context.drivers = &g_DriverRegistry;
  context.jobs = &g_PreviewJobs;
  context.previewPath = g_ServerState.PreviewPath();
  context.previewFolder = g_ServerState.PreviewFolder();
  context.httpPath = g_ServerState.HttpPath();
  context.makeReader = [](ImageFilePool& pool, int sequence) {
    return createImageFileReader(pool, sequence);
  };
  return context;
}

jintArray NewInts(JNIEnv* env, const std::vector<int32_t>& ints) {
  jintArray array = env->NewIntArray(static_cast<jsize>(ints.size()));
  if (array == nullptr) return nullptr;  // OutOfMemoryError pending
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(ints.size()),
                         reinterpret_cast<const jint*>(ints.data()));
  return array;
}

std::vector<int32_t> Failed() {
  std::vector<int32_t> ints(kPixelHeaderInts, 0);
  ints[0] = kPixelsFailed;
  return ints;
}

jintArray GetPreviewData(JNIEnv* env, jstring request) {
  LogPrintf(g_Log, "GetPreviewData");
  g_ServerState.Init(nullptr);
  std::u16string text;
  // No request: the failure array.
  if (!JavaStringToWide(env, request, &text)) return NewInts(env, Failed());
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  parsed.Parse(WideToAnsi(text));
  SE_TRANSLATOR_SCOPE translator;
  return NewInts(env, getPreviewData(Context(), parsed, getMirrorMode()));
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jintArray JNICALL
Java_com_qelographics_dorvane_client_Velqor_GetPreviewData(JNIEnv* env, jobject, jstring request) {
  return GuardNative([&] { return GetPreviewData(env, request); },
                     [&](const char*) {
                       try {
                         return NewInts(env, Failed());
                       } catch (...) {
                         return static_cast<jintArray>(nullptr);
                       }
                     });
}

VQ_EXTERN_C int makeJPEG(const char* inputPath, const char* outputPath, int width, int height,
                         int colorModel) {
  try {
    if (inputPath == nullptr || outputPath == nullptr)
      throw ERROR_STRING("makeJPEG: no path given");
    LogPrintf(g_Log, "makeJPEG: UTF-8 input path: %s", inputPath);
    LogPrintf(g_Log, "makeJPEG: UTF-8 output path: %s", outputPath);
    LogPrintf(g_Log, "makeJPEG: %d x %d pixels; color model=%d", width, height, colorModel);
    ImageRequest request(1);
    request.file.Set(AnsiToWide(inputPath).c_str());
    request.resX = request.resY = 0;
    request.px = width;
    request.py = height;
    request.colormodel = colorModel;
    request.negate = 0;
    request.singlesepblack = 0;
    request.seamless = 0;
    request.automaticName = 0;
    // A thumbnail is made once and never refined by a later request, so it
    // is read in high quality: a fast read may take one line per block of
    // the file, which for a file stored as one strip stretches a line or
    // two over the whole picture.
    request.hq = 1;
    std::u16string output = AnsiToWide(outputPath);
    LogPrintfW(g_Log, u"makeJPEG: Wide char input path: %s", request.file.Text());
    LogPrintfW(g_Log, u"makeJPEG: Wide char output path: %s", output.c_str());
    createJpegFile(Context(), request, &output, false);
    return 0;
  } catch (const std::exception& error) {
    LogException(error);
    return 1;
  } catch (...) {
    LogPrintf(g_Log, "makeJPEG: unknown exception");
    return 1;
  }
}
