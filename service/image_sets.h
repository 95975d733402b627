// Loading a request's image sets into the process's image-file pool, after
// cancelling the preview job that runs (its files may be about to close).
// Any Java thread may call it; the pool locks itself.
#pragma once

class ImageRequest;

// Cancels the running preview job (-1), then loads the main set ("file",
// "mfile") and the second set ("diff", "mdiff") with "dalign", ("dox",
// "doy") and the distortion pairs; every other open file of the pool is
// marked for closing. Errors of opening the sets pass on.
void loadRequestImages(const ImageRequest& request);
