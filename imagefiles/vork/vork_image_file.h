// VORKIMAGEFILE: the IMAGEFILE of one-page press job files (.vrk, and .qzf
// for the opener). Each job separation is one eight-bit separation, decoded
// line by line by the embedded job view (CVorkView), whose decoder thread
// keeps a queue of lines ahead of the reader.
//
// A separation can only be scanned from its first line to its last, so the
// blocks are one line each and must be read strictly in order (read-order
// kind 2): ReadBlock refuses any other block than the next one. Every call
// into a job view, of every VORK file, runs under the process-wide job-view
// lock (VorkJobViewLock), which is released between blocks: the separations
// of two VORK files are read interleaved block by block.
//
// Threads: ReadBlock and Close come from the pool's block-read thread;
// UnpackBlock, CreateLineSource, GetSepInfo and GetXmp from any thread.
//
// Every failure of the plate raises ERROR_STRING with its text followed by
// " in <path>" (Fail), the path the request gave; only the NULL scanline
// line keeps the text users know.
#pragma once

#include <memory>
#include <string>

#include "foundation/locks.h"
#include "imagefiles/core/image_file.h"
#include "pressjob/view/vorkview.h"

// The job-view lock: serialises every CVorkView call of Velqor (opening,
// each block of scan calls, the ScanExit of Close). Never destroyed.
CRIT_SECTION& VorkJobViewLock();

// Throws for a job-view result of the plate at path (the path the request
// gave): 0 returns; -255..-241 ERROR_VRK with the view's text for the code;
// -240 ERROR_STRING "Unknown error in <path>"; any other code (the job
// reader's positive codes, codes below -255) UNKNOWNFORMAT.
void throwVorkError(int code, const char16_t* path);

class VORKIMAGEFILE : public IMAGEFILE {
 public:
  // Loads the job under the job-view lock, checks it has one page, at least
  // one colorant and one separation, describes the separations and
  // initialises the scan at full resolution.
  VORKIMAGEFILE(const char16_t* path, const double distortion[2],
                std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  ~VORKIMAGEFILE() override;

  // Reads the next line of the scan. Once a block failed (a damaged
  // separation, a file that ends early, a scan that stopped delivering
  // lines), every later block raises that block's failure: the scan cannot
  // go past it.
  int ReadBlock(int block, BYTE_BUFFER& data) override;
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override;
  std::unique_ptr<LineSource> CreateLineSource(const ImageBlockView& block) override;
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override;
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override;
  // Ends the scan (its failure is dropped) and unloads the job.
  void Close() override;

  // Wait limits of the job view (tests shorten them).
  void SetWaitLimits(unsigned lineWaitMs, unsigned threadEndMs) {
    m_View.SetWaitLimits(lineWaitMs, threadEndMs);
  }

 private:
  void DescribeSeparation(int i);
  // Raises ERROR_STRING with the formatted text, then " in " and the
  // plate's path (never the descriptor's name the job is read through).
  [[noreturn]] void Fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Block n gave no line: keeps why (the scan thread's fault, or the
  // spent wait) as the file's failure and raises it.
  [[noreturn]] void FailScan(int block, int separation);

  CVorkView m_View;  // guarded by VorkJobViewLock()
  std::unique_ptr<SeparationRecord[]> m_Records;
  int m_Page = 0;
  int m_ScanWidth = 0;
  int m_NextBlock = 0;    // the only block ReadBlock accepts; block-read thread only
  std::string m_Failure;  // the failed block's text, raised for every later block; likewise
  bool m_Closed = false;
};
