// Image parameters: what the Java viewer asks before it shows an image set
// (GetImageParams of both Java classes and the exported worker): image type,
// resolution, size, the boxes of the main and the second image, the
// channels with names and colours, the annotation file, and copies of the
// job's CAD and style files in the preview folder.
//
// collectImageParams opens the request's image sets as CompositeImages over
// a pool and fills an ImageParams record; the preview routines use the same
// record for the image's size. imageParamsReply builds the whole XML reply.
// Used by one thread per call (the record lives on its stack); the pool is
// shared and locks itself. The colour-matching level set from the request
// is process-wide.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/wide_string.h"

class FileFormat;
class ImageFilePool;
class ImageRequest;
struct XMPHandle;

struct ImageParamsChannel {
  std::u16string name;
  uint32_t displayColour = 0;  // 0x00BBGGRR
  bool opaque = false;
  int kind = 0;  // 0 main, 2 main paired, 1 second, 3 second paired
  int flags = 0;
  std::u16string fileText;
  int cadValue = 0;  // 1 when the channel's file carries CAD data
};

// Millimetres, in the frame where the main image starts at 0, 0.
struct ImageParams {
  double sizeX = 0, sizeY = 0;
  double mainBox[4] = {0, 0, 0, 0};
  double diffBox[4] = {0, 0, 0, 0};
  double mainTrimBox[4] = {0, 0, 0, 0};
  double diffTrimBox[4] = {0, 0, 0, 0};
  double mainResolution[2] = {0, 0};
  double diffResolution[2] = {0, 0};
  double distortion[2] = {0, 0};
  double diffDistortion[2] = {0, 0};
  std::vector<ImageParamsChannel> channels;
  int imageType = 0;
};

// A distortion pair of the request as the image sets are loaded with it:
// the pair itself, or (1, 1) when either value is not above 0.
std::pair<double, double> LoadDistortion(double x, double y);

// The film distortion (hdist, vdist) of an XMP handle; (1, 1) without one.
std::pair<double, double> readXmpDistortion(XMPHandle* handle);

// Fills params from the request's sets (colorFromXmp: [Setup]
// ColorFromXMP). Raises what opening the sets raises.
void collectImageParams(ImageFilePool& pool, ImageRequest& request, ImageParams& params,
                        bool colorFromXmp);

// The geometry part, from the main and the optional second set; converts
// the request's relative trim boxes ("ftbrel", "dtbrel") once.
void fillImageParams(FileFormat& main, FileFormat* second, ImageRequest& request,
                     ImageParams& params);

// What the reply depends on besides the request.
struct IMAGE_PARAMS_CONTEXT {
  ImageFilePool* pool = nullptr;
  bool client = false;
  bool tavero = false;           // the client's press mode: no difference section
  bool annotations = false;      // [Setup] Annotations (server class)
  bool colorFromXmp = false;     // [Setup] ColorFromXMP
  std::u16string previewPath;    // the preview folder
  std::u16string previewFolder;  // its name in URLs
  std::u16string httpPath;       // the URL root
  std::u16string cadPath;        // the folder CAD and style files are copied from
  // Loads the request's image sets into the pool (after cancelling the
  // running preview job).
  std::function<void(const ImageRequest&)> load;
};

// The whole reply ("<status><value>0</value><parameters>...", or the error
// reply "Cannot retrieve image parameters because: ...").
std::string imageParamsReply(ImageRequest& request, const IMAGE_PARAMS_CONTEXT& context);
