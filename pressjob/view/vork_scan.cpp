// The job view's scanning: one scan thread per separation reads its chunks
// into a QZFc decompressor, whose lines wait in a bounded queue until the
// caller takes them with ScanLine.
//
// Ending a scan always stops and joins its thread: ScanEnd waits for the
// thread to end by itself (its time limit decides between the codes 0/-244
// and -240), then sets the queue's stop flag, which wakes a thread waiting on
// a full queue and makes the decompressor's next output fail, and joins it.
// The view is then back in state 2, whatever the code; the destructor does
// the same without waiting. No thread outlives the scan it belongs to.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "outside/velfs/velfs.h"
#include "pressjob/view/vorkview.h"

namespace {

// Chunk data is read and placed in pieces of at most this size, so a chunk
// length from the file never decides an allocation on its own.
constexpr int64_t kMaxReadPiece = 4 << 20;

}  // namespace

// ---- line queue ------------------------------------------------------------

CVorkLineQueue::CVorkLineQueue(size_t lineSize) : lineSize_(lineSize) {}

CVorkLineQueue::~CVorkLineQueue() {
  for (uint8_t* line : lines_) delete[] line;
  delete[] last_;
}

bool CVorkLineQueue::Push(const void* data, size_t length) {
  uint8_t* line = new (std::nothrow) uint8_t[lineSize_ ? lineSize_ : 1];
  if (!line) return false;
  const size_t n = std::min(length, lineSize_);
  if (n) memcpy(line, data, n);
  if (n < lineSize_) memset(line + n, 0, lineSize_ - n);

  std::unique_lock<std::mutex> lock(mutex_);
  notFull_.wait(lock, [this] { return stopped_ || lines_.size() < kCapacity; });
  if (stopped_) {
    lock.unlock();
    delete[] line;
    return false;
  }
  lines_.push_back(line);
  lock.unlock();
  notEmpty_.notify_one();
  return true;
}

void CVorkLineQueue::ProducerDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    producerDone_ = true;
  }
  notEmpty_.notify_all();
}

uint8_t* CVorkLineQueue::Pop(unsigned waitMs) {
  ReleaseLast();
  std::unique_lock<std::mutex> lock(mutex_);
  notEmpty_.wait_for(lock, std::chrono::milliseconds(waitMs),
                     [this] { return stopped_ || producerDone_ || !lines_.empty(); });
  if (stopped_ || lines_.empty()) return nullptr;
  last_ = lines_.front();
  lines_.pop_front();
  lock.unlock();
  notFull_.notify_one();
  return last_;
}

void CVorkLineQueue::ReleaseLast() {
  delete[] last_;
  last_ = nullptr;
}

void CVorkLineQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  notFull_.notify_all();
  notEmpty_.notify_all();
}

void CVorkLineQueue::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint8_t* line : lines_) delete[] line;
  lines_.clear();
  stopped_ = false;
  producerDone_ = false;
}

size_t CVorkLineQueue::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

int CQzfCallback::placeOutput(void* data, unsigned long length, QZFC_STATUS /*status*/) {
  return queue_.Push(data, length) ? 1 : 0;
}

// ---- scanning --------------------------------------------------------------

int CVorkView::ScanInit(bool preview, int* width, int* height) {
  if (!state_) return VORKVIEW_NO_JOB;
  if (state_ > 1) return VORKVIEW_SCAN_ACTIVE;
  // A job whose first page gave no size cannot be scanned.
  const int r = root_.resolution;
  if (r <= 0) return VORKVIEW_BAD_SEPARATION;
  const int target = preview ? (r < 200 ? 8 : 200) : r;
  const int64_t w = static_cast<int64_t>(target) * root_.widthPxls / r;
  const int64_t h = static_cast<int64_t>(target) * root_.heightPxls / r;

  // Scanning only reads; the job stays open read-only.
  scanFile_ = fopen_utf8(path_, "rb");
  if (!scanFile_) return 7;
  scanWidth_ = static_cast<int>(std::max<int64_t>(w, 0));
  scanHeight_ = static_cast<int>(std::max<int64_t>(h, 0));
  if (width) *width = scanWidth_;
  if (height) *height = scanHeight_;
  try {
    queue_ = std::make_unique<CVorkLineQueue>(static_cast<size_t>(scanWidth_));
    callback_ = std::make_unique<CQzfCallback>(*queue_);
  } catch (const std::bad_alloc&) {
    CloseScan();
    return 1;
  }
  state_ = 2;
  return 0;
}

int CVorkView::ScanStart(int page, int sep) {
  int code = 0;
  if (!Separation(page, sep, &code)) return code;
  if (state_ < 2) return VORKVIEW_SCAN_NOT_INITIALIZED;
  if (state_ > 2) return VORKVIEW_IN_SEPARATION;

  QZFC_DECOMPRESSION_PARAMS params;
  params.fullWidth = 0;
  params.scaling = 1;
  params.outHeight = static_cast<uint32_t>(scanHeight_);
  params.outWidth = static_cast<uint32_t>(scanWidth_);
  params.fillByte = 0;
  decoder_ = new_QZFc_Qzf2Ct(*callback_, params);
  if (!decoder_) return 1;

  queue_->Reset();
  scanPage_ = page;
  scanSep_ = sep;
  linesDelivered_ = 0;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    threadDone_ = false;
    threadResult_ = 0;
  }
  state_ = 3;
  try {
    scanThread_ = std::thread([this] {
      int result;
      try {
        result = ScanExec();
      } catch (...) {
        result = 1;
      }
      queue_->ProducerDone();
      {
        std::lock_guard<std::mutex> lock(threadMutex_);
        threadDone_ = true;
        threadResult_ = result;
      }
      threadEnded_.notify_all();
    });
  } catch (...) {
    delete_QZFc_Qzf2Ct(decoder_);
    decoder_ = nullptr;
    state_ = 2;
    return 1;
  }
  return 0;
}

int CVorkView::ScanExec() {
  const CVorkItem& sep = root_.kids[scanPage_].kids[0].kids[scanSep_];
  for (const CVorkItem& chunk : sep.kids) {
    if (fseeko(scanFile_, chunk.streamOffset, SEEK_SET) != 0) return 6;
    int64_t remaining = chunk.byteSize;
    while (remaining > 0) {
      const int64_t piece = std::min(remaining, kMaxReadPiece);
      if (static_cast<int64_t>(readBuffer_.size()) < piece) {
        try {
          readBuffer_.resize(static_cast<size_t>(piece));
        } catch (const std::bad_alloc&) {
          return 1;
        }
      }
      // A file that ends early ends the scan instead of waiting for bytes.
      if (fread(readBuffer_.data(), 1, static_cast<size_t>(piece), scanFile_) !=
          static_cast<size_t>(piece))
        return 6;
      if (!decoder_->placeData(readBuffer_.data(), static_cast<unsigned long>(piece)).ok())
        return -1;
      remaining -= piece;
    }
  }
  return 0;
}

const uint8_t* CVorkView::ScanLine() {
  if (state_ != 3) return nullptr;
  if (linesDelivered_ <= scanHeight_) ++linesDelivered_;
  if (linesDelivered_ > scanHeight_) return nullptr;
  uint8_t* line = queue_->Pop(lineWaitMs_);
  if (!line) return nullptr;
  for (int i = 0; i < scanWidth_; ++i)
    if (line[i] == 1) line[i] = 0;
  return line;
}

int CVorkView::ScanEnd() {
  if (state_ < 3) return VORKVIEW_SCAN_NOT_STARTED;
  int result = 0;
  {
    std::unique_lock<std::mutex> lock(threadMutex_);
    if (!threadEnded_.wait_for(lock, std::chrono::milliseconds(threadEndMs_),
                               [this] { return threadDone_; })) {
      printf("Thread not finished???\n");
      fflush(stdout);
      result = VORKVIEW_THREAD_RUNNING;
    }
  }
  queue_->Stop();
  JoinScanThread();
  if (result == 0 && linesDelivered_ != scanHeight_) result = VORKVIEW_IN_SEPARATION;
  if (result == 0) decoder_->finishOperation();
  delete_QZFc_Qzf2Ct(decoder_);
  decoder_ = nullptr;
  queue_->Reset();
  state_ = 2;
  return result;
}

int CVorkView::ScanFailure() {
  if (state_ != 3) return 0;
  // The thread tells the queue that no more lines come just before it
  // records its result.
  std::unique_lock<std::mutex> lock(threadMutex_);
  threadEnded_.wait_for(lock, std::chrono::milliseconds(threadEndMs_),
                        [this] { return threadDone_; });
  return threadDone_ ? threadResult_ : 0;
}

int CVorkView::ScanExit() {
  if (state_ <= 1) return VORKVIEW_SCAN_NOT_INITIALIZED;
  if (state_ == 3) return VORKVIEW_IN_SEPARATION;
  CloseScan();
  state_ = 1;
  return 0;
}

void CVorkView::JoinScanThread() {
  if (scanThread_.joinable()) scanThread_.join();
}

void CVorkView::CloseScan() {
  if (scanFile_) fclose(scanFile_);
  scanFile_ = nullptr;
  callback_.reset();
  queue_.reset();
}
