// AlignRequest's event (see align_request.h).
#include "imagecache/align/align_request.h"

#include "foundation/worker_thread.h"

// Closing first frees an event made earlier instead of leaking it.
void AlignRequest::CreateEvent() {
  CloseEvent();
  event = new AUTO_RESET_EVENT();
}

void AlignRequest::CloseEvent() {
  delete event;
  event = nullptr;
}
