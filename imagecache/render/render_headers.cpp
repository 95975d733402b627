// Compiles every public header of the module on its own, so a header that
// misses an include fails here rather than in its users.
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/image_reader.h"
#include "imagecache/render/layer_compositor.h"
#include "imagecache/render/overlay_renderer.h"
#include "imagecache/render/rectangle.h"
#include "imagecache/render/resample_buffer.h"
#include "imagecache/render/single_image_reader.h"
