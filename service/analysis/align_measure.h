// Auto-alignment of the image analysis: the strips of the main and the
// second image (512 x 512 bytes each), their diagnostic copies on disk, and
// the choice of one offset among the candidates found for each colour.
//
// The strips and their files are shared by all requests of the process:
// AlignmentLock() is held by a request for the whole of its alignment, so
// two requests never mix their strips. The candidate choice is a plain
// function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/locks.h"

class TEXT_OUTPUT;

constexpr int kAlignStripSide = 512;
constexpr int kAlignStripBytes = kAlignStripSide * kAlignStripSide;

struct AlignCandidate {
  double dx = 0.0;  // millimetres
  double dy = 0.0;
  std::u16string name;
};

// Drops candidates with dx and dy both 0; with two left the first takes
// their averages; with three or more the first takes the values of the one
// with the smallest sum of squared distances to all others (the first on
// ties). Returns the first left, or none. Logs the counts and the result.
std::optional<AlignCandidate> chooseAlignCandidate(std::vector<AlignCandidate> candidates,
                                                   TEXT_OUTPUT& log);

// With a repeat box of `period` millimetres along one axis, offsets that
// differ by whole periods show the same picture: the one nearest zero,
// within half a period each way (a half period itself stays as it is).
// Unchanged when the period is not above 0 or not finite.
double nearestRepeatOffset(double offset, double period);

// The process-wide lock of the alignment strips and their files.
MUTEX& AlignmentLock();

// Diagnostic copies of the strips: "autoalign1.dat" (main) and
// "autoalign0.dat" (second), written in a folder private to the process
// (made with mkdtemp in the temporary folder at the first write, mode 0700,
// and removed with its files when the library ends), never in the current
// folder; files are opened without following links. Call with
// AlignmentLock() held. A failure is logged, never raised.
void writeAlignStrip(bool mainSide, const uint8_t* strip, TEXT_OUTPUT& log);
// The folder the strips go to (tests point it at their own folder, which is
// never removed here; empty: the private folder made at the first write).
// Setting it also lets strips be written again after removeAlignStripFolder
// for good. Returns the folder in use, empty when none was made yet.
void setAlignStripFolder(const std::string& folder);
std::string alignStripFolder();
// Removes the private folder with its strip files, when one was made; the
// next strip makes a new one, unless forGood (the library's end): then no
// strip is written any more. Any thread; it waits for a strip file being
// written into the folder, never for an alignment in progress.
void removeAlignStripFolder(bool forGood);
