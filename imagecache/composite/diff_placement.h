// Where a second image lies in the main image's frame: turned and mirrored,
// aligned at one of nine anchors of the two trim boxes, shifted by a user
// offset, or placed beside the main image. Every caller (image-set loading,
// image parameters, previews, pixel arrays, analysis) uses these with the same
// request values, so all of them agree on the placement. Pure functions.
#pragma once

#include <utility>

class FileFormat;

// A box in millimetres in an image's own frame (origin top-left).
struct DiffBox {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The box of the unturned second image (width w, height h) in the
// orientation code's frame: quarter turns 0..3, plus 4 when mirrored. Codes
// outside 1..7 return the box unchanged.
DiffBox orientDiffBox(int code, const DiffBox& box, double w, double h);

// The offset of the second image's origin in millimetres. anchor 0..8 (row
// times 3 plus column; above 8 none), rotation 0..3, mirrored, side-by-side
// mode (0 off, 1 right of the main image, else left), the user offset, both
// images, and their trim boxes (null, or of zero width: the whole image).
std::pair<double, double> computeDiffOffset(int anchor, int rotation, bool mirrored, int sideBySide,
                                            std::pair<double, double> userOffset,
                                            const FileFormat& main, const FileFormat& second,
                                            const DiffBox* mainTrim, const DiffBox* secondTrim);

// The same from the two images' sizes in millimetres.
std::pair<double, double> computeDiffOffset(int anchor, int rotation, bool mirrored, int sideBySide,
                                            std::pair<double, double> userOffset,
                                            std::pair<double, double> mainSize,
                                            std::pair<double, double> secondSize,
                                            const DiffBox* mainTrim, const DiffBox* secondTrim);
