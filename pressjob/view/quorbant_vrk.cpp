// QuorbantVrk: the job view behind the reader plug-in face, and the entry
// LoadInterface by which the framework finds it.
#include "pressjob/view/quorbant_vrk.h"

#include <cstring>
#include <new>

#include "outside/qds/qds.h"
#include "platform/ascii.h"
#include "pressjob/view/vork_text.h"

namespace {

constexpr size_t kInkNameBytes = 1024 * 4 + 1;  // 1024 characters of UTF-8

// Resolves path through QDS into out; false when it names no file.
bool FindFile(const char* path, char (&out)[CVorkView::kPathSize]) {
  out[0] = 0;
  return path && QDS_find_file(out, path, 0, sizeof out) == 1;
}

// The framework's create and destroy, over the exported ones.
Quorbant* CreateForFramework(void* frameworkArgument) {
  return CreateQuorbantVrk(frameworkArgument);
}
void DestroyForFramework(Quorbant* reader) { delete reader; }

}  // namespace

QuorbantVrk::QuorbantVrk(void* frameworkArgument) : Quorbant(frameworkArgument) {}

QuorbantVrk::~QuorbantVrk() = default;

void QuorbantVrk::ThrowVorkError(int code) {
  throw Quorbant::Exception(CVorkView::ErrorString(code));
}

bool QuorbantVrk::IsFileSupported(const char* path) {
  if (!path) return false;
  const size_t n = strlen(path);
  if (n < 4 || !platform::EqualsNoCase(path + n - 4, ".vrk")) return false;
  char found[CVorkView::kPathSize];
  return FindFile(path, found);
}

void QuorbantVrk::Initialize(const char* path) {
  char found[CVorkView::kPathSize];
  if (!FindFile(path, found)) throw Quorbant::Exception("Unable to localize input file");
  unfinishedScan_ = false;
  int result = view_.JobLoad(found);
  if (result) ThrowVorkError(result);
  int width = 0, height = 0;
  result = view_.ScanInit(false, &width, &height);
  if (result) ThrowVorkError(result);
}

void QuorbantVrk::Finish() {
  int result = view_.ScanExit();
  if (result == 0) result = view_.JobUnload();
  // A scan whose thread had to be stopped ended inside its separation; the
  // job is closed all the same, and the framework learns of it here.
  if (result == 0 && unfinishedScan_) result = VORKVIEW_IN_SEPARATION;
  unfinishedScan_ = false;
  if (result) ThrowVorkError(result);
}

int QuorbantVrk::GetSeparationsCount() { return view_.SepCount(0); }

std::string QuorbantVrk::GetSeparationInkName(int sep) {
  // A separation outside the job, or a colour number without a colorant,
  // has no name.
  const int color = view_.SepColor(0, sep);
  const int colorants = view_.ColorantCount();
  if (sep < 0 || color < 0 || color >= colorants)
    throw Quorbant::Exception("Undefined separation index");
  const char16_t* name = view_.ColorantName(color);
  if (!name) throw Quorbant::Exception("Undefined separation index");
  char text[kInkNameBytes];
  if (!vorkview::WideToUtf8(name, text, sizeof text))
    throw Quorbant::Exception("Undefined separation index");
  return text;
}

int QuorbantVrk::GetSeparationWidth(int) { return view_.JobWidthPxls(); }

int QuorbantVrk::GetSeparationHeight(int) { return view_.JobHeightPxls(); }

double QuorbantVrk::GetSeparationDPI(int) { return view_.JobResolution(); }

void QuorbantVrk::ScanInit(int sep) {
  const int result = view_.ScanStart(0, sep);
  if (result) ThrowVorkError(result);
}

const unsigned char* QuorbantVrk::ScanLine() { return view_.ScanLine(); }

void QuorbantVrk::ScanEnd() {
  if (view_.ScanEnd() == VORKVIEW_THREAD_RUNNING) unfinishedScan_ = true;
}

int LoadInterface(const char* name, QuorbantCreateFunction* create,
                  QuorbantDestroyFunction* destroy) {
  if (!name ||
      (!platform::EqualsNoCase(name, "Quorbant") && !platform::EqualsNoCase(name, "QuorbantVrk")))
    return 1;
  if (create) *create = CreateForFramework;
  if (destroy) *destroy = DestroyForFramework;
  return 3;
}

QuorbantVrk* CreateQuorbantVrk(void* frameworkArgument) {
  try {
    return new QuorbantVrk(frameworkArgument);
  } catch (...) {  // out of memory, in the reader or its job view
    return nullptr;
  }
}

void DestroyQuorbantVrk(QuorbantVrk* reader) { delete reader; }
