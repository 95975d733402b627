// Internal classes of QZFc: the common base of every object, the header query,
// the resumable stream parser and the decompressor with its workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pressjob/codec/qzf_decoder.h"
#include "pressjob/codec/qzfc.h"

// Writes one "Error in ..." line to standard output and flushes it.
void qzfcPrintLine(const std::string& line);

// Base of every object made by the library. The public faces are virtual
// bases, so one object can be handed out as QZFc_Qzf2Ct or
// QZFc_QueryProperties and still share this implementation.
class QZFc_Interface_Imp : public virtual QZFc_Interface {
 public:
  explicit QZFc_Interface_Imp(QZFc_Output& output);
  QZFc_Interface_Imp();
  QZFc_Interface_Imp(const QZFc_Interface_Imp&) = default;
  ~QZFc_Interface_Imp() override = default;

  QZFc_Result getSourceQzfProperties(QZFC_QZF_PROPERTIES& props) override;
  QZFc_Result getTargetQzfProperties(QZFC_QZF_PROPERTIES& props) override;
  QZFC_STATUS getStatus() override { return status_; }
  QZFc_Result finishOperation() override;

  virtual QZFc_Result init() = 0;
  virtual const char* getObjectDescription() = 0;
  virtual void printObjectData() = 0;
  virtual void advanceSubmittedBytes(unsigned long n) {
    submittedBytes_ += static_cast<uint32_t>(n);
  }
  virtual uint32_t getSubmittedBytes() { return submittedBytes_; }
  virtual void setLastScan() { lastScan_ = 1; }
  virtual int isLastScan() { return lastScan_; }
  virtual bool isCompleted() { return getStatus() == QZFC_STATUS_COMPLETED; }
  virtual void getExtras(QZFc_Extras& extras) { extras = extras_; }

  // Marks the object failed (the owning parser uses it on its worker too).
  void setStatus(QZFC_STATUS status) { status_ = status; }

 protected:
  virtual void setSourceQzfProps(QZFC_QZF_PROPERTIES props);
  virtual void setTargetQzfProps(QZFC_QZF_PROPERTIES props);

  // Receives nothing: the output of objects made without one.
  class dummyOut : public QZFc_Output {
   public:
    int placeOutput(void*, unsigned long, QZFC_STATUS) override { return 0; }
  };
  static dummyOut m_dummyOut;

  QZFc_Output* output_;
  int sourceValid_ = 0;
  QZFC_QZF_PROPERTIES source_{};
  int targetValid_ = 0;
  QZFC_QZF_PROPERTIES target_{};
  QZFC_STATUS status_ = QZFC_STATUS_INITIAL;
  uint32_t submittedBytes_ = 0;
  int lastScan_ = 0;
  QZFc_Extras extras_{};
};

// Passes a fresh object through its init; null (and the object deleted, with
// a line printed) when init fails.
QZFc_Interface_Imp* initObject(QZFc_Interface_Imp* object);
// Finishes an unfinished object, then destroys it.
QZFc_Result deleteObject(QZFc_Interface_Imp* object);

// The header query: reports a stream's properties from its first 16 bytes.
class QueryProperties_Imp : public QZFc_QueryProperties, public QZFc_Interface_Imp {
 public:
  QueryProperties_Imp() : QZFc_Interface_Imp(m_dummyOut) {}
  static unsigned long getMinQzfBytesToProcess() { return 16; }

  QZFc_Result placeData(void* data, unsigned long length) override;
  QZFc_Result finishOperation() override;
  QZFc_Result init() override { return {}; }
  const char* getObjectDescription() override { return "QueryProperties_Imp"; }
  void printObjectData() override;
  virtual const unsigned char* getSubmittedData() { return header_; }

 private:
  unsigned char header_[16] = {};
  unsigned held_ = 0;
};

// Resumable parser of a QZF stream: accepts data in chunks of any size, splits
// it into header, scans, trailer and offset table, and hands each whole
// element to its worker.
class QzfExplorer : public QZFc_Interface_Imp {
 public:
  explicit QzfExplorer(QZFc_Output& output) : QZFc_Interface_Imp(output) {}
  ~QzfExplorer() override;

  QZFC_STATUS getStatus() override;
  QZFc_Result placeData(void* data, unsigned long length) override;
  QZFc_Result finishOperation() override;
  QZFc_Result init() override;
  const char* getObjectDescription() override { return "QzfExplorer"; }
  void printObjectData() override;
  uint32_t getSubmittedBytes() override;
  void getExtras(QZFc_Extras& extras) override;

  virtual QZFc_Interface_Imp* createWorker() = 0;
  virtual QZFc_Result placeHeader(void* data, unsigned long length) = 0;
  virtual QZFc_Result placeTrailer(void* data, unsigned long length) = 0;
  virtual QZFc_Result placeOffsetTable(void* data, unsigned long length) = 0;
  virtual int isWorkerCreated() { return workerCreated_; }

 protected:
  static constexpr size_t kHoldingBytes = 65528;

  // Prints the line, marks this object and its worker failed, returns `r`.
  QZFc_Result fail(const char* line, QZFc_Result r);
  QZFc_Result parseHeader(const unsigned char* header);

  int workerCreated_ = 0;
  QZFc_Interface_Imp* m_pWorker = nullptr;
  QueryProperties_Imp* m_pQueryProps = nullptr;
  uint32_t scansPlaced_ = 0;
  std::vector<unsigned char> holding_;  // element that arrives in pieces
  size_t held_ = 0;
  size_t remaining_ = 0;
  size_t scanLength_ = 0;
  uint16_t trailerLength_ = 0;
  size_t offsetTableBytes_ = 0;
  int expectedScans_ = -1;
  int parseState_ = 0;
};

class Qzf2Ct_Imp_Worker;

// The decompressor handed out by new_QZFc_Qzf2Ct.
class Qzf2Ct_Imp : public QZFc_Qzf2Ct, public QzfExplorer {
 public:
  Qzf2Ct_Imp(QZFc_Output& output, const QZFC_DECOMPRESSION_PARAMS& params)
      : QzfExplorer(output), params_(params) {}

  QZFc_Result init() override { return QzfExplorer::init(); }
  const char* getObjectDescription() override { return "Qzf2Ct_Imp"; }
  void printObjectData() override;
  QZFc_Interface_Imp* createWorker() override;
  QZFc_Result placeHeader(void* data, unsigned long length) override;
  QZFc_Result placeTrailer(void*, unsigned long) override { return {}; }
  QZFc_Result placeOffsetTable(void*, unsigned long) override { return {}; }

 private:
  QZFC_DECOMPRESSION_PARAMS params_;
  Qzf2Ct_Imp_Worker* worker_ = nullptr;
};

// Decodes scans into a block of six lines and hands lines to the output.
class Qzf2Ct_Imp_Worker : public QZFc_Interface_Imp {
 public:
  Qzf2Ct_Imp_Worker(QZFc_Output& output, const QZFC_DECOMPRESSION_PARAMS& params,
                    const QZFC_QZF_PROPERTIES& props);
  ~Qzf2Ct_Imp_Worker() override;

  QZFc_Result init() override { return {}; }
  virtual QZFc_Result placeHeader(void* data, unsigned long length);
  virtual unsigned char* GetScanAddr(long* entry);
  virtual int IsScalingPropertiesCorrect();
  virtual int GetScalingData(unsigned long* length);

 protected:
  double heightRatio_ = 0;
  double widthRatio_ = 0;
  unsigned cellHeight_ = 0;
  unsigned cellWidth_ = 0;
  std::vector<unsigned char> outLine_;  // scaling only
  unsigned nextOutputRow_ = 0;
  unsigned scaledWidth_ = 0;
  unsigned scaledHeight_ = 0;
  std::vector<unsigned> columnMap_;  // scaling only
  std::vector<unsigned> rowMap_;
  QzfDecodeContext* context_ = nullptr;
  unsigned char* lines_[6] = {};
  QzfContextParams contextParams_{};
  QzfHeaderInfo headerInfo_{};
  unsigned scansDecoded_ = 0;
  QZFC_DECOMPRESSION_PARAMS params_;
  int lineWidth_ = 0;
  std::vector<unsigned char> lineBlock_;
};

class Qzf2Ct05_Imp_Worker : public Qzf2Ct_Imp_Worker {
 public:
  using Qzf2Ct_Imp_Worker::Qzf2Ct_Imp_Worker;
  ~Qzf2Ct05_Imp_Worker() override;
  QZFc_Result init() override;
  QZFc_Result placeHeader(void* data, unsigned long length) override;
  QZFc_Result placeData(void* data, unsigned long length) override;
  QZFc_Result finishOperation() override;
  const char* getObjectDescription() override { return "Qzf2Ct05_Imp_Worker"; }
  void printObjectData() override {}

 private:
  QZFc_Result emitRows(unsigned count, const char* failLine);
  QZFc_Result closeContext();
};

class Qzf2Ct96_Imp_Worker : public Qzf2Ct05_Imp_Worker {
 public:
  using Qzf2Ct05_Imp_Worker::Qzf2Ct05_Imp_Worker;
  const char* getObjectDescription() override { return "Qzf2Ct96_Imp_Worker"; }
};
