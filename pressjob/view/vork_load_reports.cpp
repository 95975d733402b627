/*
 * Routes the job reader's reports: while a LoadReports lives, a thread-local pointer aims at the
 * caller's string and ReportCallback keeps only the first report there, as one line from
 * loadReportText; with no collector on the thread the report is printed to standard output.
 */
#include "pressjob/view/vork_load_reports.h"

#include <cstdio>

namespace {

thread_local std::string* t_Collecting = nullptr;

}  // namespace

// Saving the outer collector and restoring it in the destructor lets collectors nest, provided
// they end in reverse order.
LoadReports::LoadReports(std::string& first) : m_Before(t_Collecting) {
  first.clear();
  t_Collecting = &first;
}

LoadReports::~LoadReports() { t_Collecting = m_Before; }

int LoadReports::ReportCallback(const char* module, long line, long severity, const char* message,
                                const char* detail, long count, long number1, long number2,
                                void* /*reserved*/) {
  if (t_Collecting != nullptr) {
    // Later reports on a collecting thread are dropped, neither kept nor printed.
    if (t_Collecting->empty())
      *t_Collecting = loadReportText(module, line, message, detail, count, number1, number2);
    return 0;
  }
  std::printf("module %s at line %ld,\n", module ? module : "", line);
  if (severity) std::printf("%ld:", severity);
  if (message) std::printf(" %s", message);
  if (detail) std::printf(" %s", detail);
  if (count > 1) std::printf(" %ld", number1);
  if (count > 2) std::printf(" %ld", number2);
  std::printf("\n\n");
  std::fflush(stdout);
  return 0;
}

std::string loadReportText(const char* module, long line, const char* message, const char* detail,
                           long count, long number1, long number2) {
  std::string text = message != nullptr ? message : "";
  // Details end in a line end in some reports ("Failed to open file %s\n").
  auto add = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  std::string more = detail != nullptr ? detail : "";
  while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
  add(more);
  if (count > 1) add(std::to_string(number1));
  if (count > 2) add(std::to_string(number2));
  char where[160];
  std::snprintf(where, sizeof where, "(module %s at line %ld)", module != nullptr ? module : "",
                line);
  add(where);
  return text;
}
