// The small natives around preview jobs and the files they leave:
// CancelPreviewImage (client), CloseFile (both classes), DeletePreviewImage
// and GetAnnotationFile (both), GetPreviewFileData (server).
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/fault_translator.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "platform/export.h"
#include "service/file_data.h"
#include "service/image_sets.h"
#include "service/java_text.h"
#include "service/jni_support.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/server_info.h"
#include "service/velqor_globals.h"

namespace {

// The success reply shared by every native in this file; the cancel, close and delete calls answer
// it even when nothing was found to act on.
constexpr char kStatusOk[] = "<status><value>0</value></status>";

// The request parsed from a Java string; false for null (the caller answers
// its no-request reply).
bool ParseRequest(JNIEnv* env, jstring request, ImageRequest& parsed) {
  std::u16string text;
  if (!JavaStringToWide(env, request, &text)) return false;
  parsed.Parse(WideToAnsi(text));
  return true;
}

// Only the message passes through EscapeForReply; the prefix goes into the XML unescaped, so it
// must be literal text like the prefixes passed to Guarded below.
std::string Failure(const char* prefix, const char* message) {
  return std::string("<status><value>-1</value><message>") + prefix + EscapeForReply(message) +
         "</message></status>";
}

// The file a preview URL names in the preview folder (refused unless it is
// one file directly in that folder).
std::string PreviewFileOf(const ImageRequest& request) {
  // The mapping depends on the current HTTP path, preview folder and preview path in
  // g_ServerState. A URL that does not name one file directly in the preview folder is refused by
  // PreviewFileFromUrl.
  std::u16string prefix = PreviewUrlPrefix(g_ServerState.HttpPath(), g_ServerState.PreviewFolder());
  return PreviewFileFromUrl(prefix, g_ServerState.PreviewPath(), request.file.Text());
}

jstring CancelPreviewImage(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "CancelPreviewImage");
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  // The job is looked up by the request's sequence (hs). A null request, or a sequence with no
  // running job, still answers success.
  if (ParseRequest(env, request, parsed)) g_PreviewJobs.Cancel(parsed.hs);
  return NewReply(env, kStatusOk);
}

jstring CloseFileServer(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  SE_TRANSLATOR_SCOPE translator;
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  // The parse result is not checked, so a null request also answers success.
  ParseRequest(env, request, parsed);
  return NewReply(env, kStatusOk);
}

jstring CloseFileClient(JNIEnv* env, jstring ignored) {
  g_ServerState.Init(nullptr);
  // The Java argument is only touched and never parsed; loadRequestImages receives a request built
  // solely from the configured request paths.
  TouchJavaString(env, ignored);
  SE_TRANSLATOR_SCOPE translator;
  ImageRequest none(1, g_ServerState.RequestPaths());
  loadRequestImages(none);
  return NewReply(env, kStatusOk);
}

jstring DeletePreviewImage(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "DeletePreviewImage");
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  // A null request answers "" rather than a status, and it returns before the translator scope is
  // set up.
  if (!ParseRequest(env, request, parsed)) return NewReply(env, "");
  SE_TRANSLATOR_SCOPE translator;
  // The URL is mapped to a file in the preview folder before deletion and then converted to wide
  // text for deletePreviewFile.
  std::string file = PreviewFileOf(parsed);
  deletePreviewFile(AnsiToWide(file).c_str());
  return NewReply(env, kStatusOk);
}

jstring GetPreviewFileData(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  LogPrintf(g_Log, "GetPreviewFileData");
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  // A null request, a refused URL that throws (turned into null by Guarded) and an unreadable file
  // all reach Java as null.
  if (!ParseRequest(env, request, parsed)) return nullptr;
  SE_TRANSLATOR_SCOPE translator;
  std::string file = PreviewFileOf(parsed);
  std::optional<std::string> bytes = readConfinedFile(file);
  if (!bytes) return nullptr;
  return NewJavaText(env, *bytes);
}

jstring GetAnnotationFile(JNIEnv* env, jstring request) {
  g_ServerState.Init(nullptr);
  SE_TRANSLATOR_SCOPE translator;
  ImageRequest parsed(1, g_ServerState.RequestPaths());
  if (!ParseRequest(env, request, parsed)) return NewReply(env, "");
  // The annotation path is taken from the parsed request and converted to narrow text.
  std::string path = WideToAnsi(parsed.annotation.Text());
  // The reply's buffer holds 1024 bytes: a longer path answers "".
  if (path.size() >= 1024) return NewReply(env, "");
  // A path of 1023 bytes is returned as is; one of exactly 1024 bytes already answers "" because
  // the check above uses >=.
  return NewJavaText(env, path);
}

// The shared wrapper for the natives below. With a null prefix a failure answers a null string;
// otherwise it answers a -1 status that carries the prefix and the escaped message.
template <class Body>
jstring Guarded(JNIEnv* env, Body body, const char* failurePrefix) {
  return GuardNative(body, [&](const char* message) {
    return failurePrefix == nullptr ? static_cast<jstring>(nullptr)
                                    : NewReply(env, Failure(failurePrefix, message));
  });
}

}  // namespace

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_CancelPreviewImage(JNIEnv* env, jobject,
                                                               jstring request) {
  // Always answers success: a cancel that fails has nothing to stop.
  return GuardNative([&] { return CancelPreviewImage(env, request); },
                     [&](const char*) { return NewReply(env, kStatusOk); });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_CloseFile(JNIEnv* env, jobject, jstring request) {
  return Guarded(
      env, [&] { return CloseFileServer(env, request); }, "Error closing image file because: ");
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_CloseFile(JNIEnv* env, jobject, jstring ignored) {
  return Guarded(
      env, [&] { return CloseFileClient(env, ignored); }, "Error closing image file because: ");
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_DeletePreviewImage(JNIEnv* env, jobject, jstring request) {
  return Guarded(
      env, [&] { return DeletePreviewImage(env, request); },
      "Error deleting preview image because: ");
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_com_qelographics_dorvane_client_Velqor_DeletePreviewImage(JNIEnv* env, jobject self,
                                                               jstring request) {
  return Java_qz_imagebean_session_ImageBean_DeletePreviewImage(env, self, request);
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetPreviewFileData(JNIEnv* env, jobject, jstring request) {
  // A null prefix makes failures answer null, the same as a null request or an unreadable file.
  return Guarded(
      env, [&] { return GetPreviewFileData(env, request); }, nullptr);
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL
Java_qz_imagebean_session_ImageBean_GetAnnotationFile(JNIEnv* env, jobject, jstring request) {
  // Failures answer "", the same as a null request or an overlong path.
  return GuardNative([&] { return GetAnnotationFile(env, request); },
                     [&](const char*) { return NewReply(env, ""); });
}

VQ_EXTERN_C JNIEXPORT jstring JNICALL Java_com_qelographics_dorvane_client_Velqor_GetAnnotationFile(
    JNIEnv* env, jobject self, jstring request) {
  // The client class delegates to the server-class entry, so both behave identically.
  return Java_qz_imagebean_session_ImageBean_GetAnnotationFile(env, self, request);
}
