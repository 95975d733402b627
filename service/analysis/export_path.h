// Where an export named by a request (its "save" value) may be written:
// always inside one root folder that the server configures, never by an
// absolute path, a ".." step or a link that leads outside that folder.
//
// A plain function, callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "service/analysis/export_folder.h"

struct ExportTarget {
  std::u16string folder;                       // absolute, resolved, ends in '/'
  std::u16string name;                         // file name with its extension
  std::shared_ptr<const ExportFolder> opened;  // the folder, opened when resolved
};

// Resolves save under root. Raises ERROR_STRING when root is empty or not a
// folder, when save is empty, absolute, holds a ".." step or ends in "/",
// or when its folder does not exist or lies (after links) outside root;
// what the names the export writes may hold is the set's rule
// (ExportSet::CheckReplaceable). The folder and the name are whole, of any
// length the system takes (a name it does not take fails where the file is
// made, with the system's reason). The folder is opened once here and checked through its
// descriptor, so the target's folder is the one the descriptor holds.
ExportTarget resolveExportPath(const std::u16string& root, const std::u16string& save);
