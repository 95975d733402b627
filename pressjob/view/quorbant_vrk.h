// QuorbantVrk: the reader of VORK job files for the outside reader plug-in
// framework Quorbant. The framework loads libvorkview.so, asks its entry
// LoadInterface for the reader, and drives one QuorbantVrk per job: open the
// job (Initialize), describe its separations, hand out the lines of one
// separation at a time, close it (Finish). Every failure reaches the
// framework as Quorbant::Exception with the job view's error text.
//
// Ownership: the framework owns each reader (create to destroy); a reader
// owns its CVorkView. Threads: one reader is called from one thread at a time
// (its job view runs its own scan thread); different readers are independent.
#pragma once

#include <string>

#include "outside/quorbant/quorbant.h"
#include "platform/export.h"
#include "pressjob/view/vorkview.h"

class VQ_EXPORT QuorbantVrk : public Quorbant {
 public:
  explicit QuorbantVrk(void* frameworkArgument);
  // Destroys the job view (a running scan is stopped and joined), then the base.
  ~QuorbantVrk() override;

  // True for a path of at least 4 characters ending in ".vrk" (any case)
  // that names a file.
  bool IsFileSupported(const char* path) override;
  // Loads the job and prepares scanning at full resolution.
  void Initialize(const char* path) override;
  // Ends scanning and unloads the job.
  void Finish() override;
  int GetSeparationsCount() override;
  // The name of the separation's colorant (UTF-8).
  std::string GetSeparationInkName(int sep) override;
  int GetSeparationWidth(int sep) override;
  int GetSeparationHeight(int sep) override;
  double GetSeparationDPI(int sep) override;
  void ScanInit(int sep) override;
  // The next line (width bytes), or null after the last line or after the
  // job view's wait for data.
  const unsigned char* ScanLine() override;
  // Ends the separation's scan; its code is not reported (see Finish).
  void ScanEnd() override;

  // The embedded job view (for diagnostics and tests).
  CVorkView& View() { return view_; }

  // Throws Quorbant::Exception with the job view's text for code.
  [[noreturn]] static void ThrowVorkError(int code);

 private:
  CVorkView view_;
  // A ScanEnd whose scan thread had not ended in time; Finish reports it.
  bool unfinishedScan_ = false;
};

extern "C" {
// The plug-in entry: for the names "Quorbant" and "QuorbantVrk" (ASCII case
// ignored) stores the reader's create and destroy functions and returns 3;
// any other name returns 1 and leaves both untouched.
VQ_EXPORT int LoadInterface(const char* name, QuorbantCreateFunction* create,
                            QuorbantDestroyFunction* destroy);
// A new reader; null when memory runs out.
VQ_EXPORT QuorbantVrk* CreateQuorbantVrk(void* frameworkArgument);
// Deletes a reader (null ignored).
VQ_EXPORT void DestroyQuorbantVrk(QuorbantVrk* reader);
}
