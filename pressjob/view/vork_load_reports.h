// The job reader's reports while the job view loads a job. The view hands
// the reader ReportCallback; while a LoadReports lives on a thread, the
// reports made on that thread are kept (the first one says why the load
// failed, and the view answers with it), and the others are printed to
// standard output as the reader's own default prints them (reports while a
// job is scanned). Each thread collects its own reports: any thread.
#pragma once

#include <string>

class LoadReports {
 public:
  // Collects this thread's reports into first (its first report) while the
  // object lives; first is cleared.
  explicit LoadReports(std::string& first);
  ~LoadReports();
  LoadReports(const LoadReports&) = delete;
  LoadReports& operator=(const LoadReports&) = delete;

  // The VorkInErrorCallback of the view's jobs.
  static int ReportCallback(const char* module, long line, long severity, const char* message,
                            const char* detail, long count, long number1, long number2,
                            void* reserved);

 private:
  std::string* m_Before;
};

// One report as one line: the message, the detail and the numbers the
// report gives, then "(module <module> at line <line>)", such as "System
// error (module Vork_rin at line 223)".
std::string loadReportText(const char* module, long line, const char* message, const char* detail,
                           long count, long number1, long number2);
