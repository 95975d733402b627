// The body of GetImageInfo (both Java classes): a parsed request measured
// or exported, and its reply. The area keys left out mean the whole image
// set, measured first; the set is then read at the very version that was
// measured (one RequestVersions scope spans the call), so the area and the
// ink always come from one file even while it is replaced on disk.
//
// Runs on the calling Java thread; the pool and the driver registry are
// shared and lock themselves.
#pragma once

#include <string>

class DriverRegistry;
class ImageFilePool;
class ImageRequest;
class TEXT_OUTPUT;

struct IMAGE_INFO_CONTEXT {
  ImageFilePool* pool = nullptr;
  DriverRegistry* drivers = nullptr;
  std::u16string exportRoot;  // the folder ZRL exports are confined to
  bool colorFromXmp = false;  // [Setup] ColorFromXMP
  int mirrorMode = 0;
};

// The success reply of the request's measurement or export ("opmask").
// Raises what opening, reading and writing raise (the native turns that
// into its failure reply). request's area keys are -1 when not given.
std::string imageInfoRequestReply(const IMAGE_INFO_CONTEXT& context, ImageRequest& request,
                                  TEXT_OUTPUT& log);
