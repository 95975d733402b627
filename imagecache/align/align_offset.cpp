// The alignment wrapper (see align_offset.h).
#include "imagecache/align/align_offset.h"

#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/worker_thread.h"
#include "imagecache/align/tovrin_loader.h"

// Reads the [Register] section of g_ProgramIni on every call. FactorID is read after Factor has
// been corrected, so its default is the corrected value: Factor 0 and no FactorID gives 8 and 8.
AlignSettings ReadAlignSettings() {
  AlignSettings settings;
  INI_SECTION section(g_ProgramIni, "Register");
  int factor = section.ReadInt("Factor", 8);
  if (factor < 1) factor = 8;
  int factorId = section.ReadInt("FactorID", factor);
  if (factorId < 1) factorId = factor;
  settings.factor = factor;
  settings.factorId = factorId;
  return settings;
}

// Builds the settings from the INI on every request, so a changed Factor applies to the next
// request.
bool computeAlignOffset(AlignRequest& request, int mode) {
  return computeAlignOffset(request, mode, TheTovrinLoader(), ReadAlignSettings(), g_Log);
}

bool computeAlignOffset(AlignRequest& request, int mode, TovrinLoader& loader,
                        const AlignSettings& settings, TEXT_OUTPUT& log) {
  double dx = 0.0, dy = 0.0;
  bool computed = false;
  // Mode 1 takes FactorID and any other mode takes Factor. The check is repeated because callers
  // may pass settings that did not come from ReadAlignSettings.
  int factor = mode == 1 ? settings.factorId : settings.factor;
  if (factor < 1) factor = 8;
  // With unusable strips no entry point is called and result stays 0, so the request is marked
  // failed even though the library is loaded.
  const bool stripsUsable =
      request.firstStrip && request.secondStrip && request.width > 0 && request.height > 0;
  // Use does not run the lambda when the library is unavailable; then dx and dy stay 0, computed
  // stays false and kFlagFailed is not set.
  loader.Use([&](const TovrinEntries& entries) {
    int32_t x = 0, y = 0;
    int result = 0;
    const uint32_t start = loader.Now();
    if (stripsUsable) {
      // CalculateOffset2 is preferred and is the only one given the mode; both take the second
      // strip before the first, as in their signatures.
      if (entries.calculateOffset2) {
        result = entries.calculateOffset2(request.width, request.height, request.secondStrip,
                                          request.firstStrip, factor, &x, &y, mode);
      } else {
        result = entries.calculateOffset(request.width, request.height, request.secondStrip,
                                         request.firstStrip, factor, &x, &y);
      }
    }
    if (result == 0) {
      // Whatever a failing library left in x and y is no offset.
      request.flags |= AlignRequest::kFlagFailed;
      x = y = 0;
    } else {
      computed = true;
    }
    // The library answers in 1/factor pixels, for example x 12 with factor 8 gives 1.5.
    const double f = static_cast<double>(static_cast<float>(factor));
    dx = x / f;
    dy = y / f;
    LogPrintf(log, "CalculateOffset used %ld milliseconds",
              static_cast<long>(loader.Now() - start));
  });
  // A zero scale counts as 1, so an unset scale leaves the offset in strip pixels; for example 1.5
  // with scaleX 2 gives 0.75.
  dx /= request.scaleX != 0.0 ? request.scaleX : 1.0;
  dy /= request.scaleY != 0.0 ? request.scaleY : 1.0;
  LogPrintf(log, "CalculateOffset result: %.3f, %.3f", dx, dy);
  request.dx = dx;
  request.dy = dy;
  // From the initial 9 (bits 1 and 8), clearing 2 and setting 8 change nothing; only a failure
  // shows, as 25.
  request.flags &= ~AlignRequest::kFlagPending;
  request.resultDx = dx;
  request.resultDy = dy;
  if (request.event) request.event->Set();
  request.flags |= AlignRequest::kFlagDone;
  // True only when an entry point ran and returned nonzero.
  return computed;
}
