/*
 * Computes where the second image's origin lies against the main image, in millimetres.
 * orientDiffBox moves the second image's trim box into the frame of the turned or mirrored image.
 * computeDiffOffset then does one of two things with that box and the main trim box: it puts the
 * second image beside the main one, or it aligns a column and a row of the two boxes and adds the
 * user offset. The FileFormat overload only reads both sizes and passes them to the size overload.
 */
#include "imagecache/composite/diff_placement.h"

#include "imagecache/composite/composite_image.h"

// Codes 1, 3, 5 and 7 swap the x and y extents, so their frame is h wide and w tall. Example: w
// 100, h 50, box {10, 5, 30, 15} with code 1 gives {35, 10, 45, 30}.
DiffBox orientDiffBox(int code, const DiffBox& b, double W, double H) {
  switch (code) {
    case 1:
      return {H - b.y2, b.x1, H - b.y1, b.x2};
    case 2:
      return {W - b.x2, H - b.y2, W - b.x1, H - b.y1};
    case 3:
      return {b.y1, W - b.x2, b.y2, W - b.x1};
    case 4:
      return {W - b.x2, b.y1, W - b.x1, b.y2};
    case 5:
      return {H - b.y2, W - b.x2, H - b.y1, W - b.x1};
    case 6:
      return {b.x1, H - b.y2, b.x2, H - b.y1};
    case 7:
      return {b.y1, b.x1, b.y2, b.x2};
    default:
      return b;
  }
}

std::pair<double, double> computeDiffOffset(int anchor, int rotation, bool mirrored, int sideBySide,
                                            std::pair<double, double> userOffset,
                                            const FileFormat& main, const FileFormat& second,
                                            const DiffBox* mainTrim, const DiffBox* secondTrim) {
  return computeDiffOffset(anchor, rotation, mirrored, sideBySide, userOffset, main.SizeMm(),
                           second.SizeMm(), mainTrim, secondTrim);
}

std::pair<double, double> computeDiffOffset(int anchor, int rotation, bool mirrored, int sideBySide,
                                            std::pair<double, double> userOffset,
                                            std::pair<double, double> mainSize,
                                            std::pair<double, double> secondSize,
                                            const DiffBox* mainTrim, const DiffBox* secondTrim) {
  auto [mw, mh] = mainSize;
  auto [sw, sh] = secondSize;
  // A trim box of zero width counts as absent.
  DiffBox M =
      (mainTrim != nullptr && mainTrim->x2 - mainTrim->x1 != 0) ? *mainTrim : DiffBox{0, 0, mw, mh};
  DiffBox S = (secondTrim != nullptr && secondTrim->x2 - secondTrim->x1 != 0)
                  ? *secondTrim
                  : DiffBox{0, 0, sw, sh};
  // The box is oriented with the unturned width and height, so this must run before the swap
  // below. After the swap, sw and sh are the turned second image's size.
  DiffBox O = orientDiffBox(rotation + (mirrored ? 4 : 0), S, sw, sh);
  if (rotation == 1 || rotation == 3) std::swap(sw, sh);

  if (sideBySide != 0) {
    // Side by side ignores the anchor and the user offset and uses the unoriented box S. Mode 1
    // puts S's left edge on M's right edge; any other mode puts S's right edge on M's left edge.
    double x = sideBySide == 1 ? M.x2 - S.x1 : M.x1 - S.x2;
    return {x, M.y1 - S.y1};  // the top trim edges level
  }

  auto [ux, uy] = userOffset;
  // Anchors outside 0..8 leave only the user offset.
  if (anchor < 0 || anchor > 8) return {ux, uy};
  switch (anchor % 3) {
    case 0:  // left trim edges meet
      ux += M.x1 - O.x1;
      break;
    case 1:  // trim centres meet
      // Net effect: ux grows by the main trim centre minus the oriented second trim centre, e.g.
      // 50 − 20 = 30.
      ux += ((M.x1 + M.x2) / 2 - mw / 2) - ((O.x1 + O.x2) / 2 - sw / 2);
      ux += (mw - sw) / 2;
      break;
    default:  // right trim edges meet
      // Net effect: ux grows by M.x2 − O.x2, so the right trim edges meet whatever the two widths.
      ux += (sw - O.x2) - (mw - M.x2);
      ux += mw - sw;
      break;
  }
  // Rows follow the same three rules on y: anchors 0 to 2 align top edges, 3 to 5 centres, 6 to 8
  // bottom edges.
  switch (anchor / 3) {
    case 0:
      uy += M.y1 - O.y1;
      break;
    case 1:
      uy += ((M.y1 + M.y2) / 2 - mh / 2) - ((O.y1 + O.y2) / 2 - sh / 2);
      uy += (mh - sh) / 2;
      break;
    default:
      uy += (sh - O.y2) - (mh - M.y2);
      uy += mh - sh;
      break;
  }
  return {ux, uy};
}
