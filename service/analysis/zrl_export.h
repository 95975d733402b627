// createZrlFile: the selected one-bit separations of an image set written at
// full resolution through the "zrl" output driver plug-in into the file the
// request's "save" value names, confined to the export folder
// (export_path.h). The GetImageInfo native runs it for "opmask" 2.
//
// Runs on the calling Java thread; the driver writer and the readers belong
// to the call, the pool and the driver registry lock themselves. Exports of
// one set name run one after the other (export_lock.h): each replaces the
// set whole, older files beyond its own included (export_set.h), and a
// failing one leaves the other's files alone.
#pragma once

#include <string>

#include "service/analysis/image_info.h"

class DriverRegistry;

// Raises ERROR_STRING "No separation selected", "Separations have different
// resolutions", "Can only save linework images and one of the separations is
// contone", the refusal of an area beyond checkAnalysisArea's limits
// (analysis_area.h), the export path's errors, the refusal of a name that
// ends in _ and a number and of one whose files would replace anything but
// a file of the set (export_set.h), and those of the driver
// writer and the readers. exportRoot: the folder exports are confined to.
// All or nothing: every separation's file is written, finished and closed
// (each result checked) under a temporary name, and only then are they put
// in place; when anything fails the error is raised and nothing of this
// export is left on disk, nor when the process ends while it runs (the
// driver's files have no name until they are complete). Once its files are
// in place, the files of an older export of its name that it did not
// replace are removed, and so are the sealed files an export of the name
// left unrenamed, still under the set's lock; a removal that fails
// raises its error with the new files in place.
void createZrlFile(ImageRequest& request, ImageFilePool& pool, DriverRegistry& registry,
                   const std::u16string& exportRoot, TEXT_OUTPUT& log,
                   const AreaReaderFactory& factory);
void createZrlFile(ImageRequest& request, ImageFilePool& pool, DriverRegistry& registry,
                   const std::u16string& exportRoot, TEXT_OUTPUT& log);
