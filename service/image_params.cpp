// Image parameters: the record of an image set's geometry and channels, and
// the XML reply of GetImageParams.
#include "service/image_params.h"

#include <locale.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/colours.h"
#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/local_time.h"
#include "foundation/log_file.h"
#include "foundation/named_values.h"
#include "foundation/paths.h"
#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/diff_placement.h"
#include "imagecache/pool/request_versions.h"
#include "imagefiles/core/file_xmp.h"
#include "metadata/merinth_flat.h"
#include "platform/name_looks.h"
#include "service/one_moment.h"
#include "service/path_confinement.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/server_info.h"

namespace {

// printf-style text in the C locale (the JVM may have set another one).
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Switches only the calling thread's locale with uselocale and restores it afterwards, so '%lf'
// always writes a '.' decimal point; the C locale object is made once and kept, and text longer
// than 511 characters is cut off.
std::string FormatC(const char* format, ...) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t previous = uselocale(c);
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  uselocale(previous);
  return text;
}

// Wide text XML-escaped (every character above ASCII as a reference), as
// the ASCII the escaping leaves.
std::string Escaped(const std::u16string& text) {
  std::u16string escaped(text.size() * 10 + 16, u'\0');
  // The buffer allows ten units per character plus 16; xmlEscape is given its size in bytes, two
  // per char16_t.
  xmlEscape(static_cast<int>(escaped.size() * 2), escaped.data(), text.c_str());
  std::string result;
  for (const char16_t* at = escaped.c_str(); *at != 0; ++at) result += static_cast<char>(*at);
  return result;
}

bool IsOne(const double pair[2]) { return pair[0] == 1.0 && pair[1] == 1.0; }

std::u16string FileText(const ImageChannel& channel, const SeparationRecord& record) {
  std::u16string text = channel.FileName();
  // A multichannel file holds several channels under one file name, so the channel's name is
  // appended, as in "set.tif:Cyan".
  if (channel.IsMultichannel()) {
    text += u":";
    text += record.name;
  }
  return text;
}

// Applies the colorant that the channel file's XMP gives its plane.
bool ApplyChannelXmpColor(FileFormat& set, int n, SeparationRecord& record) {
  NAMED_OBJECT format(32);
  XMPHandle* handle = set.Xmp(n, format);
  // A file without XMP leaves the record unchanged and reports false; otherwise the colorant for
  // the channel's own plane index decides.
  if (handle == nullptr) return false;
  return applyXmpColorant(handle, record, set.Channel(n)->PlaneIndex());
}

// kind, as collectImageParams uses it: 0 a main channel, 2 a main channel paired with a
// second-file channel, 1 an unpaired second-file channel, 3 a paired one.
ImageParamsChannel MakeEntry(const COLOUR_ENTRY& colour, const INK_COLOURS& inks, int kind,
                             std::u16string fileText) {
  ImageParamsChannel entry;
  entry.name = colour.name;
  entry.displayColour = inks.EntryToDisplay(colour);
  entry.opaque = colour.mixMode != 0;
  entry.flags = colour.flags & 0xFFFF;
  entry.kind = kind;
  entry.fileText = std::move(fileText);
  return entry;
}

// A trim box given by edge distances becomes coordinates.
void MakeTrimBoxAbsolute(int& relative, double& right, double& bottom, double width,
                         double height) {
  // Clearing relative makes the conversion happen once per request, which matters because
  // Parameters may collect the same request twice; width 210 with a right distance of 10 gives
  // right 200.
  if (relative == 0) return;
  right = width - right;
  bottom = height - bottom;
  relative = 0;
}

}  // namespace

std::pair<double, double> LoadDistortion(double x, double y) {
  // The negated tests also catch NaN, and one bad value resets both: (0, 1.2) gives (1, 1).
  if (!(x > 0) || !(y > 0)) return {1.0, 1.0};
  return {x, y};
}

std::pair<double, double> readXmpDistortion(XMPHandle* handle) {
  if (handle == nullptr) return {1.0, 1.0};
  XMPInfo* info = XMPGetInfo3(handle);
  if (info == nullptr) return {1.0, 1.0};
  std::pair<double, double> result{info->dimDatDigFilm.hdist, info->dimDatDigFilm.vdist};
  // The info is freed before the values are checked; only the two copied doubles are used
  // afterwards.
  XMPFreeInfo(info);
  // A distortion that is no positive number would make resolutions of 0.
  if (!(result.first > 0) || !(result.second > 0)) return {1.0, 1.0};
  return result;
}

void fillImageParams(FileFormat& main, FileFormat* second, ImageRequest& request,
                     ImageParams& params) {
  RasterLayout layout = main.Layout();
  std::pair<double, double> resolution = main.Resolution();
  // 0 for a one-bit image, 2 when the file gives no resolution (0), else 1.
  params.imageType = layout.depth == kDepthOneBit ? 0 : resolution.first == 0 ? 2 : 1;
  // The request's distortion wins when both factors are nonzero; otherwise the main file's
  // first-channel XMP supplies it, falling back to (1, 1).
  if (request.fdistx != 0 && request.fdisty != 0) {
    params.distortion[0] = request.fdistx;
    params.distortion[1] = request.fdisty;
  } else {
    NAMED_OBJECT format(32);
    std::pair<double, double> d = readXmpDistortion(main.Xmp(0, format));
    params.distortion[0] = d.first;
    params.distortion[1] = d.second;
  }
  params.mainResolution[0] = resolution.first;
  params.mainResolution[1] = resolution.second;
  std::pair<double, double> size = main.SizeMm();
  params.sizeX = size.first;
  params.sizeY = size.second;
  // Writes the absolute trim box back into the request, since the trim and diff code below reads
  // request.ftbbrx and ftbbry.
  MakeTrimBoxAbsolute(request.ftbrel, request.ftbbrx, request.ftbbry, params.sizeX, params.sizeY);
  double* mainBox = params.mainBox;
  double* diffBox = params.diffBox;
  // The main image starts at the canvas origin and covers its full size in millimetres; the second
  // file may shift it below.
  mainBox[0] = 0;
  mainBox[1] = 0;
  mainBox[2] = params.sizeX;
  mainBox[3] = params.sizeY;
  double sideWidth = 0;
  if (second != nullptr) {
    if (request.ddistx != 0 && request.ddisty != 0) {
      params.diffDistortion[0] = request.ddistx;
      params.diffDistortion[1] = request.ddisty;
    } else {
      NAMED_OBJECT format(32);
      std::pair<double, double> d = readXmpDistortion(second->Xmp(0, format));
      params.diffDistortion[0] = d.first;
      params.diffDistortion[1] = d.second;
    }
    std::pair<double, double> secondResolution = second->Resolution();
    params.diffResolution[0] = secondResolution.first;
    params.diffResolution[1] = secondResolution.second;
    std::pair<double, double> secondSize = second->SizeMm();
    MakeTrimBoxAbsolute(request.dtbrel, request.dtbbrx, request.dtbbry, secondSize.first,
                        secondSize.second);
    DiffBox mainTrim{request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry};
    DiffBox secondTrim{request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry};
    bool trims = request.daligntrim != 0;
    // Maps any dor, negative too, to 0..3: dor 5 gives 1 and dor -1 gives 3; any dor of 4 or more
    // also passes true as the third argument.
    int rotation = ((request.dor % 4) + 4) % 4;
    std::pair<double, double> offset = computeDiffOffset(
        request.dalign, rotation, request.dor >= 4, request.rs, {request.dox, request.doy}, main,
        *second, trims ? &mainTrim : nullptr, trims ? &secondTrim : nullptr);
    double extentW = secondSize.first, extentH = secondSize.second;
    // A quarter or three-quarter turn swaps the second file's width and height on the canvas.
    if (rotation == 1 || rotation == 3) std::swap(extentW, extentH);
    diffBox[0] = offset.first;
    diffBox[1] = offset.second;
    diffBox[2] = offset.first + extentW;
    diffBox[3] = offset.second + extentH;
    params.sizeX = std::max(params.sizeX, diffBox[2]);
    params.sizeY = std::max(params.sizeY, diffBox[3]);
    // A negative offset shifts everything right so the canvas starts at 0: main width 200 and
    // second width 100 at offset -30 give sizeX 230, mainBox x 30..230 and diffBox x 0..100.
    if (offset.first < 0) {
      params.sizeX -= offset.first;
      mainBox[0] -= offset.first;
      mainBox[2] -= offset.first;
      diffBox[2] -= offset.first;
      diffBox[0] = 0;
    }
    if (offset.second < 0) {
      params.sizeY -= offset.second;
      mainBox[1] -= offset.second;
      mainBox[3] -= offset.second;
      diffBox[3] -= offset.second;
      diffBox[1] = 0;
    }
  } else if (request.rs != 0) {
    // With rs set and no second file the canvas is widened by the main trim width, or by the full
    // width when no trim is given.
    sideWidth = request.ftbbrx - request.ftbtlx;
    if (sideWidth == 0) sideWidth = size.first;
    params.sizeX += sideWidth;
  }
  double trimW = request.ftbbrx - request.ftbtlx, trimH = request.ftbbry - request.ftbtly;
  // The main trim box is placed relative to mainBox, which may have moved; without a trim it is
  // the whole main box.
  if (trimW != 0 && trimH != 0) {
    params.mainTrimBox[0] = mainBox[0] + request.ftbtlx;
    params.mainTrimBox[1] = mainBox[1] + request.ftbtly;
    params.mainTrimBox[2] = mainBox[0] + request.ftbbrx;
    params.mainTrimBox[3] = mainBox[1] + request.ftbbry;
  } else {
    std::copy(mainBox, mainBox + 4, params.mainTrimBox);
  }
  if (request.rs == 2 && second == nullptr) {
    // With rs 2 the trim box moves right by the added side width.
    params.mainTrimBox[0] += sideWidth;
    params.mainTrimBox[2] += sideWidth;
  }
  double a = request.dtbtlx, b = request.dtbtly, c = request.dtbbrx, d = request.dtbbry;
  // Each row of box gives the second file's trim (a, b, c, d in its own coordinates) after one of
  // eight dor orientations inside the W by H diff box; dor 1 gives x W-d..W-b and y a..c.
  if (c - a != 0 && d - b != 0) {
    double W = diffBox[2] - diffBox[0], H = diffBox[3] - diffBox[1];
    double box[8][4] = {
        {a, b, c, d},         {W - d, a, W - b, c}, {W - c, H - d, W - a, H - b},
        {b, H - c, d, H - a}, {W - c, b, W - a, d}, {W - d, H - c, W - b, H - a},
        {a, H - d, c, H - b}, {b, a, d, c},
    };
    // ((dor % 8) + 8) % 8 keeps the index in 0..7 for negative dor: -3 gives 5.
    const double* chosen = box[((request.dor % 8) + 8) % 8];
    params.diffTrimBox[0] = chosen[0] + diffBox[0];
    params.diffTrimBox[1] = chosen[1] + diffBox[1];
    params.diffTrimBox[2] = chosen[2] + diffBox[0];
    params.diffTrimBox[3] = chosen[3] + diffBox[1];
  } else {
    std::copy(diffBox, diffBox + 4, params.diffTrimBox);
  }
}

// Main channel entries are made first so second-file channels can be paired with them, then
// fillImageParams adds the geometry from both opened files; the process-wide colour matching level
// is changed on the way.
void collectImageParams(ImageFilePool& pool, ImageRequest& request, ImageParams& params,
                        bool colorFromXmp) {
  LogPrintf(g_Log, "GetImageParams");
  INK_COLOURS inks;
  inks.LoadPreset(0);
  inks.LoadPreset(request.colormodel);
  g_ColourMatchLevel = static_cast<int16_t>(request.colormatching);
  std::pair<double, double> distortion = LoadDistortion(request.fdistx, request.fdisty);
  const double mainDistortion[2] = {distortion.first, distortion.second};
  std::unique_ptr<CompositeImage> main =
      GetFileFormat(pool, request.file.Text(), mainDistortion, request.mfile);

  // A copy of each main channel's separation, XMP colour applied, kept for the pairing loop below.
  std::vector<SeparationRecord> mainRecords(static_cast<size_t>(main->ChannelCount()));
  for (int i = 0; i < main->ChannelCount(); ++i) {
    ImageChannel& channel = *main->Channel(i);
    SeparationRecord& record = mainRecords[static_cast<size_t>(i)];
    record = channel.Separation();
    if (colorFromXmp && ApplyChannelXmpColor(*main, i, record))
      LogPrintfW(g_Log, u"GetImageParams: color info updated from XMP for %s", channel.FileName());
    void* cad = nullptr;
    int cadValue = 0;
    // cadValue becomes 1 only when imageCadInfo succeeds and hands back a non-null result.
    if (imageCadInfo(pool, channel, &cad) && cad != nullptr) {
      cadValue = 1;
      LogPrintfW(g_Log, u"GetImageParams: CAD info updated for %s", channel.FileName());
    }
    const COLOUR_ENTRY* colour = request.ChannelColor(i, &record);
    params.channels.push_back(MakeEntry(*colour, inks, 0, FileText(channel, record)));
    params.channels.back().cadValue = cadValue;
  }

  std::unique_ptr<CompositeImage> second;
  if (!request.diff.IsEmpty()) {
    int n = main->ChannelCount();
    std::pair<double, double> d = LoadDistortion(request.ddistx, request.ddisty);
    const double secondDistortion[2] = {d.first, d.second};
    second = GetFileFormat(pool, request.diff.Text(), secondDistortion, request.mdiff);
    // Each main channel pairs with at most one second-file channel: the first unpaired main
    // channel whose colour matches wins and becomes kind 2 while the second channel becomes 3;
    // second channels Cyan, Cyan against one main Cyan give kinds 3 then 1.
    std::vector<bool> paired(static_cast<size_t>(n), false);
    for (int k = 0; k < second->ChannelCount(); ++k) {
      ImageChannel& channel = *second->Channel(k);
      SeparationRecord record = channel.Separation();
      if (colorFromXmp && ApplyChannelXmpColor(*second, k, record))
        LogPrintfW(g_Log, u"GetImageParams: color info updated from XMP for %s",
                   channel.FileName());
      // Second-file channels are numbered after the main ones (n + k) in the request, and a colour
      // given there overrides the file's.
      if (const COLOUR_ENTRY* given = request.ChannelColor(n + k, nullptr))
        record.CopyColour(*given);
      bool matched = false;
      for (int j = 0; j < n && !matched; ++j) {
        if (paired[static_cast<size_t>(j)]) continue;
        const COLOUR_ENTRY* colour = request.ChannelColor(j, &mainRecords[static_cast<size_t>(j)]);
        if (colour->Matches(record, inks)) {
          params.channels[static_cast<size_t>(j)].kind = 2;
          paired[static_cast<size_t>(j)] = true;
          matched = true;
        }
      }
      params.channels.push_back(
          MakeEntry(record, inks, matched ? 3 : 1, FileText(channel, record)));
    }
  }
  fillImageParams(*main, second.get(), request, params);
  // With both gifile and file set, the type is forced to 2 and the resolutions to 0, whatever the
  // files gave.
  if (!request.gifile.IsEmpty() && !request.file.IsEmpty()) {
    params.imageType = 2;
    params.mainResolution[0] = params.mainResolution[1] = 0;
  }
}

namespace {

// The copy of a CAD or style file in the preview folder, and its URL.
std::string CopyIntoPreviewFolder(const IMAGE_PARAMS_CONTEXT& context, const std::u16string& value,
                                  const std::u16string& copyName) {
  // The value was joined to CadPath by the parser; anything else (an
  // absolute value) is refused with the rest of the confinement.
  std::string cadPath = WideToAnsi(context.cadPath);
  std::string given = WideToAnsi(value);
  // Strips a leading CadPath so the value is relative again and ConfineRelative checks it: cadPath
  // "/cad" and value "/cad/x.xml" give "/x.xml".
  std::string relative = !cadPath.empty() && given.compare(0, cadPath.size(), cadPath) == 0
                             ? given.substr(cadPath.size())
                             : given;
  std::string source = ConfineRelative(cadPath, relative);
  std::string target = ConfineFileName(WideToAnsi(context.previewPath), WideToAnsi(copyName));
  std::error_code error;
  // An existing file of the same name is overwritten, and a copy failure arrives in error rather
  // than as an exception, so it is raised here as ERROR_STRING with the system's message.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) throw ERROR_STRING("Failed to copy file: %s", error.message().c_str());
  return Escaped(PreviewUrlPrefix(context.httpPath, context.previewFolder.c_str()) + copyName);
}

// Whether an annotation file stands beside the plates, looked at in the
// request's moment (platform::LookAtName): the flags are of the plates'
// moment, and a name that moves on reads the request again.
bool AnnotationStands(const WIDE_STRING& annotation) {
  // An empty name is never looked at and counts as absent.
  if (annotation.IsEmpty()) return false;
  return platform::LookAtName(WideToAnsi(annotation.Text()).c_str()).identity.known;
}

std::string Parameters(ImageRequest& request, const IMAGE_PARAMS_CONTEXT& context) {
  // Annotations are reported for a client, for wc 6, or when the context asks; the diff fields are
  // left out only when the caller is both client and tavero.
  bool annotationSection = context.client || request.wc == 6 || context.annotations;
  bool diffSection = !context.client || !context.tavero;
  bool second = !request.diff.IsEmpty() || !request.gdfile.IsEmpty();
  // The annotation files are looked at before the plates are selected:
  // each plate's selection looks at them again, so the flags are of the
  // plates' moment, and a name that moves on once the last plate was
  // selected (while the plates are read) is of a later moment, not one
  // that makes the request read again.
  const bool exists = annotationSection && AnnotationStands(request.annotation);
  const bool diffExists = annotationSection && second && AnnotationStands(request.secondAnnotation);
  std::string reply = "<status><value>0</value><parameters>";
  if (!request.file.IsEmpty() || !request.gifile.IsEmpty()) {
    // The load hook, when set, runs on the request before its parameters are collected.
    if (context.load) context.load(request);
    ImageParams first;
    collectImageParams(*context.pool, request, first, context.colorFromXmp);
    ImageParams again;
    ImageParams* params = &first;
    // A second pass runs when applydist is set and the first pass found a distortion other than
    // (1, 1): the found values go into the request, the files are collected again with them, and
    // the reply uses that second result.
    if (request.applydist != 0 &&
        (!IsOne(first.distortion) || (second && !IsOne(first.diffDistortion)))) {
      if (!IsOne(first.distortion)) {
        request.fdistx = first.distortion[0];
        request.fdisty = first.distortion[1];
      }
      if (second && !IsOne(first.diffDistortion)) {
        request.ddistx = first.diffDistortion[0];
        request.ddisty = first.diffDistortion[1];
      }
      collectImageParams(*context.pool, request, again, context.colorFromXmp);
      params = &again;
    }
    ImageParams& p = *params;
    reply += FormatC("<imagetype>%d</imagetype>", p.imageType);
    reply += FormatC(
        "<resolutionx>%.10lf</resolutionx><resolutiony>%.10lf</resolutiony>"
        "<sizex>%lf</sizex><sizey>%lf</sizey>",
        p.mainResolution[0], p.mainResolution[1], p.sizeX, p.sizeY);
    if (!IsOne(p.distortion))
      reply += FormatC("<distx>%lf</distx><disty>%lf</disty>", p.distortion[0], p.distortion[1]);
    // Trim boxes are divided by the request's distortion only when a trim is given, applydist is
    // set and both factors are nonzero and not (1, 1): x 100 with dx 1.25 becomes 80.
    auto divide = [&](double box[4], double tlx, double tly, double brx, double bry, double dx,
                      double dy) {
      bool trim = brx - tlx != 0 && bry - tly != 0;
      if (trim && request.applydist != 0 && !(dx == 0 && dy == 0) && !(dx == 1 && dy == 1) &&
          dx != 0 && dy != 0) {
        box[0] /= dx;
        box[2] /= dx;
        box[1] /= dy;
        box[3] /= dy;
      }
    };
    divide(p.mainTrimBox, request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry,
           request.fdistx, request.fdisty);
    reply += FormatC(
        "<fileminx>%lf</fileminx><fileminy>%lf</fileminy><filemaxx>%lf</filemaxx>"
        "<filemaxy>%lf</filemaxy>",
        p.mainTrimBox[0], p.mainTrimBox[1], p.mainTrimBox[2], p.mainTrimBox[3]);
    if (diffSection && second) {
      // The second file's resolution is written only when it differs from the main one.
      if (p.diffResolution[0] != p.mainResolution[0] || p.diffResolution[1] != p.mainResolution[1])
        reply += FormatC("<diffresx>%.10lf</diffresx><diffresy>%.10lf</diffresy>",
                         p.diffResolution[0], p.diffResolution[1]);
      if (!IsOne(p.diffDistortion))
        reply += FormatC("<diffdistx>%lf</diffdistx><diffdisty>%lf</diffdisty>",
                         p.diffDistortion[0], p.diffDistortion[1]);
      divide(p.diffTrimBox, request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry,
             request.ddistx, request.ddisty);
      reply += FormatC(
          "<diffminx>%lf</diffminx><diffminy>%lf</diffminy><diffmaxx>%lf</diffmaxx>"
          "<diffmaxy>%lf</diffmaxy>",
          p.diffTrimBox[0], p.diffTrimBox[1], p.diffTrimBox[2], p.diffTrimBox[3]);
    }
    for (const ImageParamsChannel& channel : p.channels) {
      uint32_t c = channel.displayColour;
      // Swaps the low and third bytes: 0x00112233 becomes 0x332211.
      int rgb = static_cast<int>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
      reply += "<channel><name>" + Escaped(channel.name) + "</name>";
      reply += FormatC("<rgb>%d</rgb>", rgb);
      if (channel.opaque) reply += "<opaque>1</opaque>";
      // Flags 1 is left out of the reply; any other value is written as valid.
      if (channel.flags != 1) reply += FormatC("<valid>%d</valid>", channel.flags);
      if (diffSection && second) reply += FormatC("<dmode>%d</dmode>", channel.kind);
      reply += "<file>" + Escaped(channel.fileText) + "</file></channel>";
    }
  } else {
    // Without an image the reply gives 72 dpi as dots per millimetre, 72/25.4 ≈ 2.8346, on a 1 by
    // 1 size.
    reply += FormatC(
        "<imagetype>-1</imagetype><resolutionx>%.10f</resolutionx>"
        "<resolutiony>%.10f</resolutiony><sizex>1</sizex><sizey>1</sizey>",
        72 / 25.4, 72 / 25.4);
  }
  if (annotationSection) {
    reply += "<annotations><path>" + Escaped(request.annotation.Text()) + "</path>";
    reply += exists ? "<exists>1</exists>" : "<exists>0</exists>";
    if (second) reply += diffExists ? "<diffexists>1</diffexists>" : "<diffexists>0</diffexists>";
    reply += "</annotations>";
  }
  // The preview folder is made first, and the CAD and style copies share one time, so their names,
  // prefixed 'C' and 'S', belong together.
  if (!request.cad.IsEmpty()) {
    CreateFolderPathW(context.previewPath.c_str());
    const LOCAL_TIME now = OutputNameTime();
    reply +=
        "<cad><data>" +
        CopyIntoPreviewFolder(context, request.cad.Text(), OutputFileName('C', now) + u".xml") +
        "</data>";
    if (!request.style.IsEmpty())
      reply +=
          "<style>" +
          CopyIntoPreviewFolder(context, request.style.Text(), OutputFileName('S', now) + u".xml") +
          "</style>";
    reply += "</cad>";
  }
  reply += "</parameters></status>";
  return reply;
}

}  // namespace

std::string imageParamsReply(ImageRequest& request, const IMAGE_PARAMS_CONTEXT& context) {
  try {
    // The request's files as they stood at one moment (see RequestVersions).
    return ReadAtOneMoment(request, [&] {
      std::string reply = Parameters(request, context);
      RequestVersions::CheckUnchanged();
      return reply;
    });
  } catch (const std::exception& error) {
    LogException(error);
    return "<status><value>-1</value><message>Cannot retrieve image parameters because: " +
           EscapeForReply(error.what()) + "</message></status>";
  }
}
