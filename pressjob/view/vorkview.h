// vorkview: the job view. CVorkView loads a press job-layout file through
// vork_rin, builds the tree of its pages, elements, separations and data
// chunks, checks that every page and separation has the same size and
// resolution, describes the job's colorants, and scans one separation at a
// time into 8-bit lines (decoded by QZFc on a scan thread, handed over through
// a bounded line queue).
//
// Results: every operation returns an int code (0 success) or a value and
// never throws, except a colorant index out of range (std::out_of_range).
// Codes: vork_rin's 1..19 passed on, the view's own -255..-240 (ErrorString).
//
// States: 0 no job -> JobLoad -> 1 job loaded -> ScanInit -> 2 scan
// initialised -> ScanStart -> 3 scanning a separation -> ScanEnd -> 2 ->
// ScanExit -> 1 -> JobUnload -> 0.
//
// Threads: no lock of its own. Callers serialise all calls on one view; the
// scan thread touches only the job tree, the scan file, the read buffer, the
// decompressor and the line queue, which the caller's thread leaves alone
// between ScanStart and ScanEnd. Different views are independent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/export.h"
#include "pressjob/codec/qzfc.h"
#include "pressjob/reader/vork_rin.h"

// The view's own codes.
enum : int {
  VORKVIEW_NO_JOB = -255,
  VORKVIEW_BAD_PAGE = -254,
  VORKVIEW_BAD_SEPARATION = -253,
  VORKVIEW_BAD_CHUNK = -252,
  VORKVIEW_BAD_COLOR = -251,
  VORKVIEW_WIDTH_MISMATCH = -250,
  VORKVIEW_HEIGHT_MISMATCH = -249,
  VORKVIEW_RESOLUTION_MISMATCH = -248,
  VORKVIEW_SCAN_NOT_INITIALIZED = -247,
  VORKVIEW_SCAN_NOT_STARTED = -246,
  VORKVIEW_SCAN_ACTIVE = -245,
  VORKVIEW_IN_SEPARATION = -244,
  VORKVIEW_CHANNELS = -243,
  VORKVIEW_NO_COLOR_INFO = -242,
  VORKVIEW_NO_QZF_HEADER = -241,
  VORKVIEW_THREAD_RUNNING = -240,
};

// A node of the job tree: root -> pages -> elements -> separations -> chunks.
struct VQ_EXPORT CVorkItem {
  std::vector<CVorkItem> kids;
  VorkRef ref{0, 0, 0};
  int32_t kidsParentKind = 0;  // from the VorkKidsList the kids came from
  int32_t kidsFirstPage = 0;
  double widthInch = 0;
  double heightInch = 0;
  int resolution = 0;  // dots per inch when 200 or more, else dots per millimetre
  int widthPxls = 0;
  int heightPxls = 0;
  int colorIndex = 0;        // separation number - 1
  int64_t streamOffset = 0;  // file offset of the (first) chunk's data
  int64_t byteSize = 0;

  void Clear() { *this = CVorkItem(); }
};

// One colorant of the job with its display colour.
struct VQ_EXPORT CVorkColorant {
  static constexpr int kNameChars = 256;  // wide characters, terminator included

  const VORK_COLORANT* record = nullptr;  // valid only while the job is loaded
  char16_t colorName[kNameChars] = {};
  char16_t inkName[kNameChars] = {};
  char16_t groupName[kNameChars] = {};
  double cmyk[4] = {0, 0, 0, 0};  // cyan, magenta, yellow, black, 0..100
  uint32_t rgb = 0;               // 0x01BBGGRR when the colour was recognised, else 0x007F7F7F
  char letter = 0;

  // Fills the names from the job's Name and InkName (narrow, UTF-8; null is
  // taken as empty) and the colour from the first colour word found in Name.
  void SetFromNames(const char* name, const char* ink);
};

// Decoded lines waiting between the scan thread (Push) and the reader (Pop),
// at most kCapacity of them. A stop request wakes both sides for good until
// Reset.
class VQ_EXPORT CVorkLineQueue {
 public:
  static constexpr size_t kCapacity = 1024;

  explicit CVorkLineQueue(size_t lineSize);
  ~CVorkLineQueue();
  CVorkLineQueue(const CVorkLineQueue&) = delete;
  CVorkLineQueue& operator=(const CVorkLineQueue&) = delete;

  size_t LineSize() const { return lineSize_; }
  // Producer: copies one decoded line (cut or zero-padded to the line size)
  // and queues it, waiting while the queue is full. False when stopped.
  bool Push(const void* data, size_t length);
  // Producer: no more lines will come (wakes a waiting Pop at once).
  void ProducerDone();
  // Reader: the next line, waiting up to waitMs; null on time-out, after a
  // stop, or when the producer is done and nothing is left. The line stays
  // valid until the next Pop, ReleaseLast, Reset or destruction.
  uint8_t* Pop(unsigned waitMs);
  void ReleaseLast();
  // Wakes and refuses every Push and Pop from now on.
  void Stop();
  // Frees the waiting lines and clears the stop and done flags (not the line
  // last handed out), ready for the next separation.
  void Reset();
  // Lines waiting (for tests and diagnostics).
  size_t Size();

 private:
  const size_t lineSize_;
  std::deque<uint8_t*> lines_;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  bool stopped_ = false;       // guarded by mutex_
  bool producerDone_ = false;  // guarded by mutex_
  uint8_t* last_ = nullptr;    // reader's thread only
};

// The decompressor's output: each decoded line goes into the line queue.
class VQ_EXPORT CQzfCallback : public QZFc_Output {
 public:
  explicit CQzfCallback(CVorkLineQueue& queue) : queue_(queue) {}
  // 1 when the line was queued, 0 when the scan is being stopped (the
  // decompressor then fails and the scan thread ends).
  int placeOutput(void* data, unsigned long length, QZFC_STATUS status) override;

 private:
  CVorkLineQueue& queue_;
};

class VQ_EXPORT CVorkView {
 public:
  static constexpr int kPathSize = 1024;
  static constexpr unsigned kLineWaitMs = 10000;  // ScanLine's wait for a line
  static constexpr unsigned kThreadEndMs = 5000;  // ScanEnd's wait for the scan thread

  CVorkView();
  // Stops and joins a running scan, closes the files and frees the job.
  ~CVorkView();
  // The view owns a thread, files and records: it is neither copied nor moved.
  CVorkView(const CVorkView&) = delete;
  CVorkView& operator=(const CVorkView&) = delete;

  // Loading and description.
  int JobLoad(const char* path);      // UTF-8 path
  int JobLoad(const char16_t* path);  // UTF-16 path
  // Loads path, named shownName (UTF-8; null: path) in the job reader's
  // reports: for a job opened through another name of it.
  int JobLoadAs(const char* path, const char* shownName);
  // The job reader's first report during the last load, as one line ("System
  // error (module Vork_rin at line 223)"); empty when it reported nothing.
  // A load's reports are kept here, not printed.
  const std::string& LoadReport() const { return loadReport_; }
  int JobUnload();
  const char* Version() const { return "1.1"; }
  int PageCount() const;
  double JobWidthInch() const;
  double JobHeightInch() const;
  int JobWidthPxls() const;
  int JobHeightPxls() const;
  double JobResolution() const;  // dots per inch
  int64_t PageSize(int page) const;
  int SepCount(int page) const;
  int SepColor(int page, int sep) const;
  int64_t SepSize(int page, int sep) const;
  int StreamCount(int page, int sep) const;
  int64_t StreamSize(int page, int sep, int chunk) const;
  int64_t StreamOffset(int page, int sep, int chunk) const;
  int ColorantCount() const;
  const char16_t* ColorantName(int c) const;  // null without a job
  const char16_t* ColorantInkName(int c) const;
  const char16_t* ColorantGroupName(int c) const;
  const double* ColorantCMYKequivalent(int c) const;  // four doubles
  uint32_t ColorantRGBequivalent(int c) const;        // 0 without a job
  static const char* ErrorString(int code);
  // The resolution a measured dots-per-inch value stands for: 200..1200 dpi
  // or (below 200) 8..48 dots per millimetre.
  static int SnapResolution(double dpi);

  // Scanning.
  int ScanInit(bool preview, int* width, int* height);
  int ScanStart(int page, int sep);
  const uint8_t* ScanLine();
  int ScanEnd();
  int ScanExit();
  // Why the separation being scanned gives no more lines: 0 while its scan
  // thread still runs (a slow file) or when it ended well; else what ended
  // it: 1 no memory, 6 the job file ends inside the separation's data (or
  // cannot be positioned), -1 the decompressor refused the data (damaged).
  // Waits for the thread's end at most the ScanEnd limit once its lines ran
  // out. Called after ScanLine gave null.
  int ScanFailure();
  // Wait limits of ScanLine and ScanEnd (tests shorten them).
  void SetWaitLimits(unsigned lineWaitMs, unsigned threadEndMs) {
    lineWaitMs_ = lineWaitMs;
    threadEndMs_ = threadEndMs;
  }
  int State() const { return state_; }

 protected:
  int LoadFile(const char* path, const char* shownName);  // JobLoad's steps
  int LoadJob();
  int LoadPage(const VorkKidsList* pages, int index, CVorkItem& page);
  int LoadElem(const VorkKidsList* elements, int index, CVorkItem& element);
  int LoadSep(CVorkItem& sep);
  int SepQzfInfo(QZFc_QueryProperties* query, const CVorkItem& chunk, int64_t consumed,
                 CVorkItem& sep);
  // Runs on the scan thread: reads the separation's chunks into the decompressor.
  int ScanExec();

 private:
  const CVorkItem* Element0(int page, int* code) const;
  const CVorkItem* Separation(int page, int sep, int* code) const;
  const CVorkColorant* Colorant(int c) const;
  void Keep(void* record);
  void FreeRecords();
  // Stops the scan thread (when stop is set) or waits for it, then joins it.
  void JoinScanThread();
  void CloseScan();

  char path_[kPathSize] = {};
  std::string loadReport_;           // LoadReport
  std::vector<uint8_t> readBuffer_;  // scan thread only during a scan
  FILE* scanFile_ = nullptr;
  int scanWidth_ = 0;
  int scanHeight_ = 0;
  int scanPage_ = 0;
  int scanSep_ = 0;
  int linesDelivered_ =
      0;  // ScanLine calls in the current scan, the null one past the end included
  int state_ = 0;
  std::thread scanThread_;
  VorkJobHandle* job_ = nullptr;
  VORK_JOB_DATA* jobData_ = nullptr;
  CVorkItem root_;
  std::vector<CVorkColorant> colorants_;
  std::unique_ptr<CVorkLineQueue> queue_;
  std::unique_ptr<CQzfCallback> callback_;
  QZFc_Qzf2Ct* decoder_ = nullptr;
  std::vector<void*> records_;  // everything vork_rin handed out, freed at JobUnload
  FILE* loadFile_ = nullptr;    // opened only when a QZF header must be read from the file

  // Scan thread end: set by the thread, waited for by ScanEnd.
  std::mutex threadMutex_;
  std::condition_variable threadEnded_;
  bool threadDone_ = false;  // guarded by threadMutex_
  int threadResult_ = 0;     // guarded by threadMutex_

  unsigned lineWaitMs_ = kLineWaitMs;
  unsigned threadEndMs_ = kThreadEndMs;
};
